// Numbers read from text and written as text in the system's forms: decimal
// and hex formatters, parsers with a caller's default, joined lists, GUIDs,
// colours, byte dumps and model file names.
#ifndef BRISVEL_UTILS_NUMBER_H
#define BRISVEL_UTILS_NUMBER_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace Utils {

// "%llu", or "0x" and lower-case hex digits when as_hex is set.
std::string UnsignedToString(uint64_t value, bool as_hex = false);
// "%x", "%08x", "0x%x" or "0x%08x" depending on pad8 and add_prefix.
std::string UnsignedToHexString(uint32_t value, bool pad8 = false, bool add_prefix = false);
std::string SignedToString(int64_t value);
// "%.9g", with ".0" appended when the text has neither '.' nor 'e'.
std::string FloatToString(float value);

// The value as a default-formatted string stream writes it.
template <typename T>
std::string ToString(T value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Parsers: never fail, they return def when the text gives no value.
// Hex only after a lower-case "0x"; leading zeros never mean octal.
uint32_t GetUnsigned(const std::string &text, uint32_t def);
uint64_t GetUnsigned64(const std::string &text, uint64_t def);
int32_t GetSigned(const std::string &text, int32_t def);
bool GetBoolean(const std::string &text, bool def);

// The value of one hex digit of either case, -1 for any other character.
// Inline: the archive's index loader reads hundreds of thousands of hex numbers.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lists joined into one text.
std::string ToSingleString(const std::vector<std::string> &items, const std::string &separator, bool null_empty);
std::string ToSingleString(const std::vector<uint32_t> &items, bool as_hex);
std::string ToSingleString(const std::vector<uint16_t> &items, bool as_hex);
std::string ToSingleString(const std::vector<uint8_t> &items, bool as_hex);
std::string ToSingleString(const std::vector<float> &items);

// GUIDs as 16 bytes in memory order and their 36-character text.
std::string GUID2String(const uint8_t *guid);
bool String2GUID(uint8_t *guid, const std::string &text);

// "#AARRGGBB" with alpha, "#RRGGBB" without.
std::string ColorToString(uint32_t color, bool alpha);

// Two upper-case hex digits a byte, optionally "0x" before and blanks between.
std::string BinaryString(const uint8_t *data, uint64_t size, bool spaces, bool add_prefix);
// Reads what BinaryString writes into exactly size bytes.
bool BinaryStringToBuf(const std::string &text, uint8_t *data, uint64_t size);

// "0x%x_%d%s", at most 47 characters.
std::string OxbrinModelFileName(uint32_t id, uint32_t number, const char *suffix);

} // namespace Utils

#endif
