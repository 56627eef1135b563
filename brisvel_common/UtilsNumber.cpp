// Numbers and their text forms.
#include "UtilsNumber.h"

#include <cctype>
#include <cinttypes>

#include "UtilsString.h"

namespace Utils {

// Hex output is lowercase after "0x". 32 characters hold the 20 decimal digits of the largest
// value.
std::string UnsignedToString(uint64_t value, bool as_hex)
{
    char text[32];
    snprintf(text, sizeof(text), as_hex ? "0x%" PRIx64 : "%" PRIu64, value);
    return text;
}

std::string UnsignedToHexString(uint32_t value, bool pad8, bool add_prefix)
{
    // For 0xAB, the results are "000000ab" and "0x000000ab" when padded, and "ab" and "0xab" when
    // not.
    const char *format = pad8 ? (add_prefix ? "0x%08x" : "%08x") : (add_prefix ? "0x%x" : "%x");
    char text[16];
    snprintf(text, sizeof(text), format, value);
    return text;
}

std::string SignedToString(int64_t value)
{
    char text[32];
    snprintf(text, sizeof(text), "%" PRId64, value);
    return text;
}

std::string FloatToString(float value)
{
    char text[64];
    // Nine significant digits are enough to read back any float exactly. When the text has no '.'
    // or 'e', ".0" is added, so 3.0f gives "3.0".
    snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    std::string result = text;
    if (result.find_first_of(".e") == std::string::npos)
        result += ".0";
    return result;
}

namespace {

// The shared shape of GetUnsigned and GetUnsigned64: decimal unless the text
// starts with "0x", and leading zeros are skipped rather than read as octal.
template <typename T>
T ParseUnsigned(const std::string &text, T def, const char *decimal_format, const char *hex_format)
{
    // Cases traced: "0" gives 0, "0x" alone gives def, and "0x1F" gives 31. "07" is read as
    // decimal 7, and "007" skips to the '7'. Only a lowercase 'x' starts hex. sscanf reads the
    // leading number and ignores what follows, so "12abc" gives 12.
    if (text.empty())
        return def;
    T value = 0;
    if (text[0] != '0')
        return sscanf(text.c_str(), decimal_format, &value) == 1 ? value : def;
    if (text.size() == 1)
        return 0;
    if (text[1] == 'x')
    {
        if (text.size() == 2)
            return def;
        return sscanf(text.c_str() + 2, hex_format, &value) == 1 ? value : def;
    }
    if (text[1] != '0')
        return sscanf(text.c_str() + 1, decimal_format, &value) == 1 ? value : def;
    const size_t first_non_zero = text.find_first_not_of('0');
    if (first_non_zero == std::string::npos)
        return def;
    return sscanf(text.c_str() + first_non_zero, decimal_format, &value) == 1 ? value : def;
}

template <typename T>
std::string JoinUnsigned(const std::vector<T> &items, bool as_hex)
{
    // Items are joined with ", " and each is formatted by UnsignedToString.
    std::string result;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i)
            result += ", ";
        result += UnsignedToString(items[i], as_hex);
    }
    return result;
}

// GUID2String uses these digits; BinaryString uses uppercase ones.
const char lower_hex_digits[] = "0123456789abcdef";

} // namespace

uint32_t GetUnsigned(const std::string &text, uint32_t def)
{
    return ParseUnsigned<uint32_t>(text, def, "%u", "%x");
}

uint64_t GetUnsigned64(const std::string &text, uint64_t def)
{
    return ParseUnsigned<uint64_t>(text, def, "%" SCNu64, "%" SCNx64);
}

int32_t GetSigned(const std::string &text, int32_t def)
{
    if (text.empty())
        return def;
    // Any text that does not start with '0' goes to %d, so negative numbers are read here.
    if (text[0] != '0')
    {
        int value = 0;
        return sscanf(text.c_str(), "%d", &value) == 1 ? value : def;
    }
    if (text.size() == 1)
        return 0;
    // Hex is read as unsigned and then cast, so "0xFFFFFFFF" gives -1. Any other text starting
    // with '0', such as "07", gives def.
    if (text[1] == 'x' && text.size() > 2)
    {
        unsigned int value = 0;
        return sscanf(text.c_str() + 2, "%x", &value) == 1 ? static_cast<int32_t>(value) : def;
    }
    return def;
}

bool GetBoolean(const std::string &text, bool def)
{
    const std::string lower = ToLowerCase(text);
    // The words are matched without regard to case.
    if (lower == "false" || lower == "0")
        return false;
    if (lower == "true")
        return true;
    // Any text that parses as a non-zero unsigned number is true. Other text, such as "yes", falls
    // back to def.
    if (GetUnsigned(text, 0) != 0)
        return true;
    return def;
}

std::string ToSingleString(const std::vector<std::string> &items, const std::string &separator, bool null_empty)
{
    std::string result;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i)
            result += separator;
        // With null_empty, an empty item is written as NULL; otherwise it adds nothing between
        // separators.
        if (items[i].empty() && null_empty)
            result += "NULL";
        else
            result += items[i];
    }
    return result;
}

std::string ToSingleString(const std::vector<uint32_t> &items, bool as_hex)
{
    return JoinUnsigned(items, as_hex);
}

std::string ToSingleString(const std::vector<uint16_t> &items, bool as_hex)
{
    return JoinUnsigned(items, as_hex);
}

std::string ToSingleString(const std::vector<uint8_t> &items, bool as_hex)
{
    return JoinUnsigned(items, as_hex);
}

std::string ToSingleString(const std::vector<float> &items)
{
    std::string result;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i)
            result += ", ";
        result += FloatToString(items[i]);
    }
    return result;
}

std::string GUID2String(const uint8_t *guid)
{
    std::string result;
    result.reserve(36);
    for (int i = 0; i < 16; ++i)
    {
        // Bytes are written in stored order. Dashes after bytes 4, 6, 8 and 10 give the 8-4-4-4-12
        // layout of 36 characters.
        result += lower_hex_digits[guid[i] >> 4];
        result += lower_hex_digits[guid[i] & 0xF];
        if (i == 3 || i == 5 || i == 7 || i == 9)
            result += '-';
    }
    return result;
}

bool String2GUID(uint8_t *guid, const std::string &text)
{
    if (text.size() != 36)
        return false;
    size_t byte_index = 0;
    int high_nibble = -1;
    for (size_t position = 0; position < 36; ++position)
    {
        const char c = text[position];
        // These are the dash positions that GUID2String writes.
        if (position == 8 || position == 13 || position == 18 || position == 23)
        {
            if (c != '-')
                return false;
            continue;
        }
        // Two digits make one byte, high nibble first. On a false return, guid may already hold
        // the bytes read before the failure.
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        if (high_nibble < 0)
        {
            high_nibble = digit;
        }
        else
        {
            guid[byte_index++] = static_cast<uint8_t>((high_nibble << 4) | digit);
            high_nibble = -1;
        }
    }
    return true;
}

std::string ColorToString(uint32_t color, bool alpha)
{
    char text[16];
    // Without alpha, the top byte is dropped, so 0x80FF8000 gives "#FF8000". Digits are uppercase.
    if (alpha)
        snprintf(text, sizeof(text), "#%08X", color);
    else
        snprintf(text, sizeof(text), "#%06X", color & 0xFFFFFFu);
    return text;
}

std::string BinaryString(const uint8_t *data, uint64_t size, bool spaces, bool add_prefix)
{
    static const char upper_hex_digits[] = "0123456789ABCDEF";
    std::string result;
    for (uint64_t i = 0; i < size; ++i)
    {
        // For bytes 0x0A and 0xFF with spaces and prefix, the result is "0x0A 0xFF".
        if (spaces && i)
            result += ' ';
        if (add_prefix)
            result += "0x";
        result += upper_hex_digits[data[i] >> 4];
        result += upper_hex_digits[data[i] & 0xF];
    }
    return result;
}

bool BinaryStringToBuf(const std::string &text, uint8_t *data, uint64_t size)
{
    // Two digits a byte in byte order, as BinaryString writes them; the text
    // must fill the buffer exactly.
    uint64_t digits = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(tolower(static_cast<unsigned char>(text[i])));
        // Spaces, control bytes and non-ASCII bytes act as separators and are skipped.
        if (c <= 0x20 || c >= 0x80)
            continue;
        // A "0x" prefix is skipped only when a '0' is followed directly by a lowercase 'x'.
        if (c == '0' && i + 1 < text.size() && text[i + 1] == 'x')
        {
            ++i;
            continue;
        }
        const int digit = HexDigitValue(static_cast<char>(c));
        if (digit < 0)
            return false;
        // A digit past the end of the buffer fails at once, so no byte beyond size is written.
        if (digits / 2 >= size)
            return false;
        uint8_t &target = data[digits / 2];
        if (digits % 2 == 0)
            target = static_cast<uint8_t>(digit << 4);
        else
            target = static_cast<uint8_t>(target | digit);
        ++digits;
    }
    // An odd number of digits, or too few to fill the buffer, gives false. For example, "0A FF"
    // with size 2 gives true.
    return digits % 2 == 0 && digits / 2 == size;
}

std::string OxbrinModelFileName(uint32_t id, uint32_t number, const char *suffix)
{
    char text[48];
    // The id is printed in lowercase hex and number as signed, so id 0x1a, number 3 and suffix
    // ".bin" give "0x1a_3.bin".
    snprintf(text, sizeof(text), "0x%x_%d%s", id, static_cast<int32_t>(number), suffix);
    return text;
}

} // namespace Utils
