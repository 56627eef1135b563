/*
 * Exercises the Utils number and text helpers with GoogleTest: formatting of integers, floats,
 * colours, byte buffers and GUIDs, and parsing of unsigned, signed, boolean, hex-byte and GUID
 * text. Most tests run a table of inputs and expected outputs through one helper and stream the
 * input into the failure message, so a failing row can be identified. Parsers get a default (99 or
 * 7) that no valid row produces, so a rejected input shows up as that default rather than as a
 * parsed zero. The round-trip tests feed each formatter's output straight back into its matching
 * parser.
 */
#include "UtilsNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

TEST(UtilsNumber, UnsignedAndSignedToString)
{
    EXPECT_EQ(Utils::UnsignedToString(18446744073709551615ull, false), "18446744073709551615");
    // The hex form uses lower-case digits and no zero padding, so zero becomes "0x0" rather than
    // an empty or padded string.
    EXPECT_EQ(Utils::UnsignedToString(18446744073709551615ull, true), "0xffffffffffffffff");
    EXPECT_EQ(Utils::UnsignedToString(255, true), "0xff");
    EXPECT_EQ(Utils::UnsignedToString(0, false), "0");
    EXPECT_EQ(Utils::UnsignedToString(0, true), "0x0");
    // The most negative int64_t has no positive counterpart, so this row checks that it is printed
    // without being negated.
    EXPECT_EQ(Utils::SignedToString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(Utils::SignedToString(std::numeric_limits<int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(Utils::SignedToString(-1), "-1");
    EXPECT_EQ(Utils::ToString<unsigned long long>(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(Utils::ToString<unsigned long long>(0), "0");
}

TEST(UtilsNumber, UnsignedToHexStringFormats)
{
    EXPECT_EQ(Utils::UnsignedToHexString(0xab, false, false), "ab");
    // The second flag pads to eight hex digits, for example 0xab becomes "000000ab", and the third
    // flag adds "0x" in front of the padding.
    EXPECT_EQ(Utils::UnsignedToHexString(0xab, true, false), "000000ab");
    EXPECT_EQ(Utils::UnsignedToHexString(0xab, false, true), "0xab");
    EXPECT_EQ(Utils::UnsignedToHexString(0xab, true, true), "0x000000ab");
    EXPECT_EQ(Utils::UnsignedToHexString(0xDEADBEEF, true, true), "0xdeadbeef");
}

TEST(UtilsNumber, FloatToString)
{
    // The expected texts carry nine significant digits, so 0.1f shows its stored value
    // "0.100000001". Whole numbers, -0.0 and infinity gain ".0", while text that already has a '.'
    // or an exponent gets nothing added.
    const struct { float value; const char *text; } cases[] = {
        {1.0f, "1.0"},          {0.1f, "0.100000001"}, {16777216.0f, "16777216.0"},
        {-0.0f, "-0.0"},        {0.5f, "0.5"},         {1e20f, "1.00000002e+20"},
        {-3.0f, "-3.0"},        {0.0f, "0.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::FloatToString(c.value), c.text) << c.text;
    EXPECT_EQ(Utils::FloatToString(std::numeric_limits<float>::infinity()), "inf.0");
}

TEST(UtilsNumber, GetUnsignedTable)
{
    // These rows pin down the accepted forms. Leading spaces and trailing junk are allowed
    // ("12abc" gives 12). Only a lower-case "0x" starts hex. "00" and "000" are rejected, yet
    // "007" and "0012" parse, and "0 1" gives 1.
    const struct { const char *text; uint32_t expected; } cases[] = {
        {"", 99},      {"0", 0},       {"00", 99},     {"000", 99},  {"007", 7},
        {"0x1F", 31},  {"0x1f", 31},   {"0X1F", 99},   {"0x", 99},   {"12abc", 12},
        {" 12", 12},   {"abc", 99},    {"0xzz", 99},   {"01", 1},    {"0 1", 1},
        {"4294967295", 4294967295u},   {"0xffffffff", 0xffffffffu},  {"0012", 12},
        {"0a", 99},    {"1", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::GetUnsigned(c.text, 99), c.expected) << '"' << c.text << '"';
}

TEST(UtilsNumber, GetUnsigned64KeepsWideValues)
{
    // The value needs more than 32 bits, so it checks that the 64-bit parser does not truncate.
    EXPECT_EQ(Utils::GetUnsigned64("0x123456789a", 7), 0x123456789aull);
    EXPECT_EQ(Utils::GetUnsigned64("18446744073709551615", 7), 18446744073709551615ull);
    EXPECT_EQ(Utils::GetUnsigned64("0", 7), 0u);
    EXPECT_EQ(Utils::GetUnsigned64("00", 7), 7u);
    EXPECT_EQ(Utils::GetUnsigned64("", 7), 7u);
    EXPECT_EQ(Utils::GetUnsigned64("0X10", 7), 7u);
    EXPECT_EQ(Utils::GetUnsigned64("0009", 7), 9u);
}

TEST(UtilsNumber, GetSignedTable)
{
    // GetSigned differs from GetUnsigned: "01" and "0 1" fall back to the default, hex wraps
    // ("0xFFFFFFFF" gives -1), and a leading '+' is accepted.
    const struct { const char *text; int32_t expected; } cases[] = {
        {"", 99},  {"-5", -5},  {"0x10", 16}, {"01", 99},         {"0", 0},   {"00", 99},
        {"0x", 99}, {"0 1", 99}, {"0xFFFFFFFF", -1}, {"+7", 7},   {"abc", 99}, {"12z", 12},
        {"0xg", 99},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::GetSigned(c.text, 99), c.expected) << '"' << c.text << '"';
}

TEST(UtilsNumber, GetBooleanTable)
{
    // Words are matched ignoring case and numbers count as true when non-zero. "0" gives false
    // whatever the default. Text that is neither a word nor a number ("yes", "00", " true", "")
    // returns the default.
    const struct { const char *text; bool def; bool expected; } cases[] = {
        {"TRUE", false, true}, {"False", true, false}, {"0", true, false},  {"0", false, false},
        {"2", false, true},    {"yes", true, true},    {"yes", false, false}, {"00", true, true},
        {"00", false, false},  {" true", false, false}, {"", true, true},   {"0x1", false, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::GetBoolean(c.text, c.def), c.expected) << '"' << c.text << "\" def " << c.def;
}

TEST(UtilsNumber, ToSingleStringFamily)
{
    const std::vector<std::string> strings = {"a", "", "b"};
    // With the flag set, each empty element becomes "NULL". An empty vector still yields "", not
    // "NULL".
    EXPECT_EQ(Utils::ToSingleString(strings, ", ", true), "a, NULL, b");
    EXPECT_EQ(Utils::ToSingleString(strings, ", ", false), "a, , b");
    EXPECT_EQ(Utils::ToSingleString(std::vector<std::string>{}, ", ", true), "");
    EXPECT_EQ(Utils::ToSingleString(std::vector<std::string>{""}, "-", true), "NULL");
    // Numeric overloads always join with ", ", and the flag picks the hex form used by
    // UnsignedToString.
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint32_t>{1, 255}, true), "0x1, 0xff");
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint32_t>{1, 255}, false), "1, 255");
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint16_t>{65535, 0}, true), "0xffff, 0x0");
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint8_t>{7}, false), "7");
    EXPECT_EQ(Utils::ToSingleString(std::vector<float>{1.0f, 0.5f}), "1.0, 0.5");
    EXPECT_EQ(Utils::ToSingleString(std::vector<float>{}), "");
}

TEST(UtilsNumber, GuidTextRoundTrip)
{
    uint8_t guid[16];
    // Bytes 0x00, 0x11, ..., 0xff make each byte's position visible in the text, which shows the
    // bytes are printed in array order with no regrouping.
    for (int i = 0; i < 16; ++i)
        guid[i] = static_cast<uint8_t>(i * 0x11);
    const std::string text = Utils::GUID2String(guid);
    EXPECT_EQ(text, "00112233-4455-6677-8899-aabbccddeeff");

    uint8_t read[16] = {};
    // Upper-case hex digits are accepted on input even though GUID2String writes lower case.
    EXPECT_TRUE(Utils::String2GUID(read, "00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(memcmp(read, guid, 16), 0);
}

TEST(UtilsNumber, String2GuidRejects)
{
    uint8_t guid[16];
    memset(guid, 0xEE, sizeof(guid));
    // Strings one character short or one character long are rejected before any byte is written,
    // which the 0xEE loop below confirms.
    EXPECT_FALSE(Utils::String2GUID(guid, "00112233-4455-6677-8899-aabbccddeef"));
    EXPECT_FALSE(Utils::String2GUID(guid, "00112233-4455-6677-8899-aabbccddeeff0"));
    for (uint8_t b : guid)
        EXPECT_EQ(b, 0xEE);

    // A '-' at position 9 fails after the first 4 bytes were written.
    EXPECT_FALSE(Utils::String2GUID(guid, "00112233--455-6677-8899-aabbccddeeff"));
    // The separator check happens after each group is stored, so bytes 0 to 3 hold the parsed
    // group while byte 4 keeps its 0xEE fill.
    EXPECT_EQ(guid[0], 0x00);
    EXPECT_EQ(guid[3], 0x33);
    EXPECT_EQ(guid[4], 0xEE);
    EXPECT_FALSE(Utils::String2GUID(guid, "0011223g-4455-6677-8899-aabbccddeeff"));
    EXPECT_FALSE(Utils::String2GUID(guid, "00112233x4455-6677-8899-aabbccddeeff"));
}

TEST(UtilsNumber, ColorAndBinaryStrings)
{
    // The flag keeps the top byte: 0x80FF8000 gives "#80FF8000" with it and "#FF8000" without it.
    // Digits are upper case.
    EXPECT_EQ(Utils::ColorToString(0x80FF8000, true), "#80FF8000");
    EXPECT_EQ(Utils::ColorToString(0x80FF8000, false), "#FF8000");
    EXPECT_EQ(Utils::ColorToString(0x1, true), "#00000001");

    const uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(Utils::BinaryString(bytes, 2, false, false), "0AFF");
    EXPECT_EQ(Utils::BinaryString(bytes, 2, true, false), "0A FF");
    // The "0x" prefix goes on every byte, and without spaces the bytes run together.
    EXPECT_EQ(Utils::BinaryString(bytes, 2, false, true), "0x0A0xFF");
    EXPECT_EQ(Utils::BinaryString(bytes, 2, true, true), "0x0A 0xFF");
    EXPECT_EQ(Utils::BinaryString(bytes, 0, true, true), "");
}

TEST(UtilsNumber, BinaryStringToBufReadsWhatBinaryStringWrites)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7c};
    // Each of the four format combinations must parse back to the original bytes, including the
    // zero byte.
    for (bool spaces : {false, true})
        for (bool prefix : {false, true})
        {
            const std::string text = Utils::BinaryString(bytes, sizeof(bytes), spaces, prefix);
            uint8_t read[4] = {};
            EXPECT_TRUE(Utils::BinaryStringToBuf(text, read, sizeof(read))) << text;
            EXPECT_EQ(memcmp(read, bytes, sizeof(bytes)), 0) << text;
        }

    uint8_t out[2] = {0x55, 0x55};
    EXPECT_TRUE(Utils::BinaryStringToBuf("", out, 0));
    // The parser needs an exact fill: an odd digit count, too few bytes or leftover digits all
    // return false.
    EXPECT_FALSE(Utils::BinaryStringToBuf("0AF", out, 2));     // odd digit count
    EXPECT_FALSE(Utils::BinaryStringToBuf("0A", out, 2));      // buffer not filled
    EXPECT_FALSE(Utils::BinaryStringToBuf("0AFF01", out, 2));  // digits left over
    EXPECT_FALSE(Utils::BinaryStringToBuf("0X0A", out, 1));    // upper-case prefix
    EXPECT_FALSE(Utils::BinaryStringToBuf("0G", out, 1));
    // Tabs and newlines between byte pairs are skipped like spaces.
    EXPECT_TRUE(Utils::BinaryStringToBuf("ab\tcd\n", out, 2));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
}

TEST(UtilsNumber, OxbrinModelFileName)
{
    EXPECT_EQ(Utils::OxbrinModelFileName(0x1a2b, 3, ".bin"), "0x1a2b_3.bin");
    // The second value is printed as a signed number, so 4294967295 appears as -1.
    EXPECT_EQ(Utils::OxbrinModelFileName(0x1a2b, 4294967295u, ".bin"), "0x1a2b_-1.bin");
    const std::string long_suffix(100, 's');
    const std::string name = Utils::OxbrinModelFileName(0xffffffff, 0, long_suffix.c_str());
    // The result is capped at 47 characters. "0xffffffff_0" takes 12 of them, so only 35 of the
    // 100 suffix characters survive.
    EXPECT_EQ(name.size(), 47u);
    EXPECT_EQ(name.substr(0, 13), "0xffffffff_0s");
}

} // namespace
