/*
 * Converts between UCS-2 and UTF-8 of one to three bytes, one unit or one lead byte at a time.
 * Each direction stops at the first input it will not convert and returns what it has built so
 * far.
 */
#include "UtilsEncoding.h"

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool IsContinuation(uint8_t c)
{
    return c >= 0x80 && c <= 0xBF;
}

} // namespace

namespace Utils {

std::string Ucs2ToUtf8(const std::u16string &str)
{
    std::string out;
    // Each kept unit needs at least one byte, so the output reserves one byte per unit; two- and
    // three-byte characters grow it further.
    out.reserve(str.size());
    for (char16_t unit : str) {
        const uint32_t u = unit;
        if (u == 0x0000)
            continue;
        // These units end the conversion rather than being skipped, so nothing after them is
        // converted.
        if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFF)
            break;
        if (u <= 0x7F) {
            out.push_back(static_cast<char>(u));
        } else if (u <= 0x7FF) {
            // For example, U+00E9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            // Because u is at most 0xFFFE here, u >> 12 fits in the lead byte's four free bits.
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf8ToUcs2(const std::string &str)
{
    std::u16string out;
    out.reserve(str.size());
    const size_t size = str.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = static_cast<uint8_t>(str[i]);
        if (lead == 0x00)
            break;
        if (lead <= 0x7F) {
            out.push_back(static_cast<char16_t>(lead));
            i += 1;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            // A two-byte sequence cut off by the end of the text, or a missing continuation byte,
            // stops the conversion.
            if (i + 1 >= size || !IsContinuation(static_cast<uint8_t>(str[i + 1])))
                break;
            const uint8_t c1 = static_cast<uint8_t>(str[i + 1]);
            out.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (c1 & 0x3F)));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (i + 2 >= size || !IsContinuation(static_cast<uint8_t>(str[i + 1])) ||
                !IsContinuation(static_cast<uint8_t>(str[i + 2])))
                break;
            const uint8_t c1 = static_cast<uint8_t>(str[i + 1]);
            const uint8_t c2 = static_cast<uint8_t>(str[i + 2]);
            // For example, E2 82 AC gives 0x2000 | (2 << 6) | 0x2C = 0x20AC.
            out.push_back(static_cast<char16_t>(((lead & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F)));
            i += 3;
        } else {
            // Stray continuation byte, or a lead byte of four bytes or more.
            break;
        }
    }
    return out;
}

} // namespace Utils
