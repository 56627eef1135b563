/*
 * Encodes bytes as Base64 text in lines of up to 76 characters, and decodes such text back using a
 * lookup array built from the alphabet string. Decoding works in three steps. A counting scan
 * finds the number of non-blank characters and where the padding sits. A validation pass then
 * checks every group and adds up the bytes each one yields. Only when that sum equals the size
 * worked out from the padding does a final pass allocate the output and fill it. Both passes skip
 * blanks the same way, so they visit the same group positions.
 */
#include "UtilsEncoding.h"

#include <array>
#include <memory>

namespace {

const std::string base64_table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kPad = '=';
constexpr size_t kCharsPerLine = 76;
constexpr int8_t kNotInAlphabet = -1;

// Character to 6-bit value, built from the alphabet so the two never disagree.
const std::array<int8_t, 256> base64_values = [] {
    std::array<int8_t, 256> values;
    // Every byte outside the 64 alphabet characters maps to -1, including '=', blanks and zero, so
    // a single lookup rejects any stray character.
    values.fill(kNotInAlphabet);
    for (size_t i = 0; i < base64_table.size(); i++)
        values[static_cast<uint8_t>(base64_table[i])] = static_cast<int8_t>(i);
    return values;
}();

bool IsBase64Blank(uint8_t c)
{
    // Zero is not a blank, and it is not in the alphabet either, so a zero byte in the text makes
    // decoding fail.
    return c >= 0x01 && c <= 0x20;
}

} // namespace

namespace Utils {

std::string Base64Encode(const unsigned char *buf, uint64_t size, bool framed)
{
    std::string text;
    // The extra group covers a partial last group. Nineteen groups of four characters fill one
    // 76-character line, so groups / 19 counts the line breaks. The max_size guard keeps the
    // reserve arithmetic from passing what a string can hold.
    const uint64_t groups = size / 3 + 1;
    if (groups < text.max_size() / 5)
        text.reserve(groups * 4 + groups / 19 + 2);
    if (framed)
        text.push_back('\n');

    uint64_t written = 0;
    uint64_t i = 0;
    while (i < size) {
        const uint64_t remaining = size - i;
        // Bytes past the end read as zero, so their bits in the second character are zero. For
        // example, the single byte 0x4D gives 19 ('T'), then 16 ('Q'), then "==", for "TQ==".
        const uint8_t b0 = buf[i];
        const uint8_t b1 = remaining > 1 ? buf[i + 1] : 0;
        const uint8_t b2 = remaining > 2 ? buf[i + 2] : 0;

        text.push_back(base64_table[b0 >> 2]);
        text.push_back(base64_table[((b0 & 0x03) << 4) | (b1 >> 4)]);
        text.push_back(remaining > 1 ? base64_table[((b1 & 0x0F) << 2) | (b2 >> 6)] : kPad);
        text.push_back(remaining > 2 ? base64_table[b2 & 0x3F] : kPad);

        // The position advances by three, or by whatever is left, so the loop ends exactly at
        // size.
        i += remaining > 3 ? 3 : remaining;
        written += 4;
        // A break follows every nineteenth group except the last. Unframed text therefore never
        // ends in LF. Framed empty input stays a single LF, because the check below finds the LF
        // already there.
        if (written % kCharsPerLine == 0 && i < size)
            text.push_back('\n');
    }

    if (framed && text.back() != '\n')
        text.push_back('\n');
    return text;
}

uint8_t *Base64Decode(const std::string &data, uint64_t *ret_size)
{
    // The first scan ignores blanks, counts the other characters, and remembers the last of them
    // and the first '='.
    uint64_t non_blank = 0;
    size_t first_pad = std::string::npos;
    size_t last_non_blank = 0;
    for (size_t i = 0; i < data.size(); i++) {
        const uint8_t c = static_cast<uint8_t>(data[i]);
        if (IsBase64Blank(c))
            continue;
        non_blank++;
        last_non_blank = i;
        if (c == kPad && first_pad == std::string::npos)
            first_pad = i;
    }
    // Text that is empty or all blanks passes here with no groups. It then yields size 0 and a
    // zero-length array.
    if (non_blank % 4 != 0)
        return nullptr;

    // Each group stands for three bytes, minus one for each '=' at the end. For "TQ==" that is 3 -
    // 2 = 1 byte.
    uint64_t size = non_blank / 4 * 3;
    if (first_pad != std::string::npos) {
        const uint64_t pad_span = last_non_blank - first_pad + 1;
        // A '=' far from the end would make the size wrap; such text is rejected below.
        size = pad_span <= size ? size - pad_span : 0;
    }
    *ret_size = size;

    // Validate before allocating, so that rejected text never costs an allocation.
    const uint64_t groups = non_blank / 4;
    uint64_t produced = 0;
    size_t pos = 0;
    for (uint64_t group = 0; group < groups; group++) {
        // Blanks are skipped only between groups. A blank inside a group meets the alphabet check
        // below and fails.
        while (IsBase64Blank(static_cast<uint8_t>(data[pos])))
            pos++;
        const bool last_group = group + 1 == groups;
        for (size_t k = 0; k < 4; k++) {
            const uint8_t c = static_cast<uint8_t>(data[pos + k]);
            if (c == kPad) {
                // '=' may appear only in the last group, and only in its third or fourth place.
                if (!last_group || k < 2)
                    return nullptr;
                continue;
            }
            if (base64_values[c] == kNotInAlphabet)
                return nullptr;
        }
        if (data[pos + 2] == kPad)
            produced += 1;
        else if (data[pos + 3] == kPad)
            produced += 2;
        else
            produced += 3;
        pos += 4;
    }
    // The sum from the group shapes must match the size taken from the padding. Any mismatch
    // rejects the text before anything is allocated.
    if (produced != size)
        return nullptr;

    // A size of zero still gets a non-null array from new[]. *ret_size was already set above.
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    uint64_t out_pos = 0;
    pos = 0;
    for (uint64_t group = 0; group < groups; group++) {
        while (IsBase64Blank(static_cast<uint8_t>(data[pos])))
            pos++;
        const char c2 = data[pos + 2];
        const char c3 = data[pos + 3];
        const uint32_t a = static_cast<uint32_t>(base64_values[static_cast<uint8_t>(data[pos])]);
        const uint32_t b = static_cast<uint32_t>(base64_values[static_cast<uint8_t>(data[pos + 1])]);
        const uint32_t c = c2 == kPad ? 0 : static_cast<uint32_t>(base64_values[static_cast<uint8_t>(c2)]);
        const uint32_t d = c3 == kPad ? 0 : static_cast<uint32_t>(base64_values[static_cast<uint8_t>(c3)]);

        // The first byte joins all six bits of a with the top two of b. For "TQ", that is (19 <<
        // 2) | (16 >> 4) = 0x4D.
        out[out_pos++] = static_cast<uint8_t>((a << 2) | (b >> 4));
        if (c2 != kPad) {
            out[out_pos++] = static_cast<uint8_t>((b << 4) | (c >> 2));
            if (c3 != kPad)
                out[out_pos++] = static_cast<uint8_t>((c << 6) | d);
        }
        pos += 4;
    }
    // The caller owns the new[] array and must free it with delete[].
    return out.release();
}

} // namespace Utils
