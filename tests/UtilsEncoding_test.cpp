/*
 * Tests the Base64 encoder and decoder and the UCS-2/UTF-8 converters through the Utils functions.
 * The local Encode and Decode wrappers turn strings into the byte pointers and sizes those
 * functions take, and Decode takes ownership of the decoded buffer. Base64 cases cover the
 * standard vectors, line breaking at 76 characters with optional framing newlines, which blanks
 * the decoder skips, and which inputs it refuses. The converter cases pin where each UTF-8 length
 * starts and the units or bytes at which conversion stops, and one test round-trips every unit
 * that converts.
 */
#include "UtilsEncoding.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string Encode(const std::string &bytes, bool framed)
{
    return Utils::Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), framed);
}

// Decodes and gives the bytes as a string; false when the decoder refused.
bool Decode(const std::string &text, std::string *bytes)
{
    // Starts non-zero, so a success that left the size unset would not pass as an empty result;
    // the "" cases need the decoder to write 0.
    uint64_t size = 0xDEAD;
    std::unique_ptr<uint8_t[]> data(Utils::Base64Decode(text, &size));
    if (!data)
        return false;
    bytes->assign(reinterpret_cast<const char *>(data.get()), size);
    return true;
}

// Byte i is the low eight bits of i * 37 + 11; for example i = 7 gives 270, stored as 14.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

} // namespace

TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char *plain;
        const char *encoded;
    } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    // Each vector is checked both ways: encoding the plain text and decoding the encoded text
    // back.
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(Encode(v.plain, false), v.encoded);
        std::string back;
        ASSERT_TRUE(Decode(v.encoded, &back));
        EXPECT_EQ(back, v.plain);
    }
    // Every alphabet character, high bytes included.
    const std::string all_values("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                                 "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                                 "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                                 48);
    EXPECT_EQ(Encode(all_values, false), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64, EncoderLinesAndFraming)
{
    EXPECT_EQ(Encode("", true), "\n");
    EXPECT_EQ(Encode("f", true), "\nZg==\n");

    const std::vector<uint8_t> bytes = Pattern(200);
    // 57 bytes is 19 groups of three, exactly 76 characters, the full line the encoder emits
    // without a break.
    const std::string line57 = Utils::Base64Encode(bytes.data(), 57, false);
    ASSERT_EQ(line57.size(), 76u);
    EXPECT_EQ(line57.find('\n'), std::string::npos);
    // Framing adds one newline before and one after the text, even for empty input.
    EXPECT_EQ(Utils::Base64Encode(bytes.data(), 57, true), "\n" + line57 + "\n");

    // 58 bytes fill one line and leave one byte, which becomes a second line of two characters and
    // two '=' after the break: 76 + 1 + 4.
    const std::string text58 = Utils::Base64Encode(bytes.data(), 58, false);
    ASSERT_EQ(text58.size(), 76u + 1 + 4);
    EXPECT_EQ(text58.substr(0, 76), line57);
    EXPECT_EQ(text58[76], '\n');
    EXPECT_EQ(text58.substr(79), "==");

    // 114 bytes: exactly two lines, one break between them and none after.
    const std::string text114 = Utils::Base64Encode(bytes.data(), 114, true);
    // Two full lines plus the leading, middle and trailing newlines: 1 + 76 + 1 + 76 + 1 = 155.
    EXPECT_EQ(text114.size(), 1 + 76 + 1 + 76 + 1u);
    EXPECT_EQ(text114.find('\n', 1), 77u);
    EXPECT_EQ(text114.find('\n', 78), text114.size() - 1);
    EXPECT_EQ(text114.find('\r'), std::string::npos);
}

TEST(Base64, DecoderReadsEncoderOutputAndLooseBlanks)
{
    // Sizes on both sides of the 57- and 114-byte line boundaries, plus 0 to 3 for every padding
    // case.
    for (size_t size : {0, 1, 2, 3, 56, 57, 58, 114, 115, 200}) {
        const std::vector<uint8_t> bytes = Pattern(size);
        for (bool framed : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << (framed ? " framed" : ""));
            uint64_t decoded_size = 0;
            std::unique_ptr<uint8_t[]> decoded(
                Utils::Base64Decode(Utils::Base64Encode(bytes.data(), size, framed), &decoded_size));
            ASSERT_NE(decoded, nullptr);
            ASSERT_EQ(decoded_size, size);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), decoded.get()));
        }
    }

    const struct {
        const char *text;
        const char *bytes;
    } accepted[] = {
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {" \tZm9v  Zm8=\t \n", "foofo"},
        {"Zm9vYg==\x01\x1f", "foob"},
        {"", ""},
        {" \r\n\t ", ""},
        {"Zg=A", "f"},  // third '=' with a fourth character: one byte
        {"Zh==", "f"},  // leftover bits beside '=' need not be zero
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.text);
        // A string that is not empty, so the empty expectations prove Decode replaced it.
        std::string back = "unchanged";
        ASSERT_TRUE(Decode(c.text, &back));
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(Base64, DecoderRejects)
{
    const std::string rejected[] = {
        "Zm9vY",                 // non-blank length 5
        "Zm 9v",                 // blank inside a group
        "Zg==Zm9v",              // '=' before the last group
        "Zg==\n Zm9v",           // same, whatever blanks stand before it
        "Z=9v",                  // '=' as second character
        "=m9v",                  // '=' as first character
        "Zm9v===A",              // '=' as second character of the last group
        std::string("Zm\0v", 4), // a 0x00 byte
        "Zm9\xC3",               // a byte 0x80-0xFF
        "Zm9-",                  // a character outside the alphabet
        "Zm9v Zm9vZ",            // 9 characters
        // '=' early in a long text once made the size wrap to a huge allocation.
        "AB=A" + std::string(400, 'A'),
    };
    // Each text must make Base64Decode return null, which the wrapper turns into false.
    for (const std::string &text : rejected) {
        SCOPED_TRACE(text);
        std::string bytes;
        EXPECT_FALSE(Decode(text, &bytes));
    }

    // On a refusal the size argument must keep its value (77 here).
    uint64_t size = 77;
    EXPECT_EQ(Utils::Base64Decode("Zm9vY", &size), nullptr);
    EXPECT_EQ(size, 77u);
}

TEST(Ucs2ToUtf8, LengthsAndStops)
{
    const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {std::u16string(1, char16_t(0x7F)), "\x7F"},
        {std::u16string(1, char16_t(0x80)), "\xC2\x80"},
        {std::u16string(1, char16_t(0x7FF)), "\xDF\xBF"},
        {std::u16string(1, char16_t(0x800)), "\xE0\xA0\x80"},
        {std::u16string(1, char16_t(0xFFFE)), "\xEF\xBF\xBE"},
        {u"Gr\u00FC\u00DFe \u20AC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {std::u16string(u"a\0b", 3), "ab"},                       // 0x0000 is dropped
        {u"ab" + std::u16string(1, char16_t(0xD800)) + u"cd", "ab"},  // a surrogate ends it
        {u"ab" + std::u16string(1, char16_t(0xDFFF)), "ab"},
        {u"x" + std::u16string(1, char16_t(0xFFFF)) + u"y", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utils::Ucs2ToUtf8(c.units), c.utf8);
    }
}

TEST(Utf8ToUcs2, SequencesAndStops)
{
    const struct {
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBE",
         std::u16string{char16_t(0x80), char16_t(0x7FF), char16_t(0x800), char16_t(0xFFFE)}},
        {std::string("ab\0cd", 5), u"ab"},                    // zero byte ends it
        {"ab\xC3", u"ab"},                                     // lead byte at the end
        {"ab\xE2\x82", u"ab"},                                 // three-byte sequence cut short
        {"ab\xC3" "A", u"ab"},                                 // no continuation byte
        {"ab\x80" "cd", u"ab"},                                // stray continuation byte
        {"ab\xF0\x9F\x98\x80", u"ab"},                         // four-byte sequence
        {"ab\xFF", u"ab"},
        {std::string("a\xC0\x80" "b"), std::u16string(u"a\0b", 3)},  // overlong NUL kept
        {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},  // surrogate value kept
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(Utils::Utf8ToUcs2(c.utf8), c.units);
    }
}

TEST(Utf8ToUcs2, RoundTripsEveryConvertibleUnit)
{
    std::u16string all;
    // Starts at 1 because 0x0000 is dropped and stops before 0xFFFF because that unit ends
    // conversion; surrogates are left out since they end it too.
    for (uint32_t u = 1; u < 0xFFFF; u++) {
        if (u < 0xD800 || u > 0xDFFF)
            all.push_back(static_cast<char16_t>(u));
    }
    EXPECT_EQ(Utils::Utf8ToUcs2(Utils::Ucs2ToUtf8(all)), all);
}
