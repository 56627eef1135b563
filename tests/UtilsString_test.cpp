/*
 * Tables of inputs pin down the byte-level behaviour of the Utils string helpers: trimming, blank
 * detection, case mapping, character classes, prefix and suffix tests, and in-place replacement.
 * Each table-driven test copies or passes its row to the helper and streams the row's fields on
 * failure, so a failing case can be identified. Across the cases, only ASCII counts as letters or
 * whitespace, and bytes from 0x7F upward pass through unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UtilsString.h"

using std::string;

namespace {

struct TrimCase
{
    string input;
    bool left;
    bool right;
    string expected;
};

TEST(UtilsStringTest, TrimString)
{
    // A string of only whitespace comes back untouched on either side instead of emptied. NUL and
    // 0x1F are trimmed like a space, while 0xA0 and 0x7F are kept. The NUL row is built with an
    // explicit length of 8 so the embedded zeros survive.
    const std::vector<TrimCase> cases = {
        {" \tname\r\n", true, true, "name"},
        {"   ", true, true, "   "},
        {"   ", true, false, "   "},
        {"   ", false, true, "   "},
        {"", true, true, ""},
        {"\xA0x ", true, true, "\xA0x"},
        {"  a  ", true, false, "a  "},
        {"  a  ", false, true, "  a"},
        {"  a  ", false, false, "  a  "},
        {string("\0\x1f a b\x20\0", 8), true, true, "a b"},
        {"x", true, true, "x"},
        {"\x7f", true, true, "\x7f"},
    };
    for (const TrimCase &c : cases) {
        string text = c.input;
        Utils::TrimString(text, c.left, c.right);
        EXPECT_EQ(c.expected, text) << "input size " << c.input.size() << " left " << c.left << " right "
                                    << c.right;
    }
}

TEST(UtilsStringTest, IsEmptyString)
{
    EXPECT_TRUE(Utils::IsEmptyString(""));
    EXPECT_TRUE(Utils::IsEmptyString(" "));
    // The explicit length 3 keeps the NULs, which count as blank here, while byte 0x80 does not.
    EXPECT_TRUE(Utils::IsEmptyString(string("\0\t\0", 3)));
    EXPECT_FALSE(Utils::IsEmptyString("\x80"));
    EXPECT_FALSE(Utils::IsEmptyString("  !  "));
}

TEST(UtilsStringTest, CaseMappingTouchesAsciiLettersOnly)
{
    EXPECT_EQ("abc.name_1", Utils::ToLowerCase("ABC.Name_1"));
    EXPECT_EQ("ABC.NAME_1", Utils::ToUpperCase("abc.Name_1"));

    string high;
    for (int c = 0xC0; c <= 0xFF; c++)
        high += static_cast<char>(c);
    // Every byte from 0xC0 to 0xFF must come back unchanged, so neither mapping may treat them as
    // letters.
    EXPECT_EQ(high, Utils::ToLowerCase(high));
    EXPECT_EQ(high, Utils::ToUpperCase(high));

    // The neighbours of the letter ranges stay as they are.
    EXPECT_EQ("@[`{", Utils::ToLowerCase("@[`{"));
    EXPECT_EQ("@[`{", Utils::ToUpperCase("@[`{"));

    const string with_nul("A\0B", 3);
    // A NUL in the middle must not end the conversion: the B after it is still lowered.
    EXPECT_EQ(string("a\0b", 3), Utils::ToLowerCase(with_nul));
}

TEST(UtilsStringTest, CharacterClasses)
{
    // An empty string passes both class checks, since no character fails.
    EXPECT_TRUE(Utils::IsAlphaNumeric(""));
    EXPECT_TRUE(Utils::IsAlphaNumeric("ab12"));
    EXPECT_TRUE(Utils::IsAlphaNumeric("ZzAa09"));
    EXPECT_FALSE(Utils::IsAlphaNumeric("a_b"));
    EXPECT_FALSE(Utils::IsAlphaNumeric("\xC9t\xE9"));

    EXPECT_TRUE(Utils::HasOnlyDigits(""));
    EXPECT_TRUE(Utils::HasOnlyDigits("0123"));
    EXPECT_FALSE(Utils::HasOnlyDigits("12a"));
    EXPECT_FALSE(Utils::HasOnlyDigits("-1"));
    EXPECT_FALSE(Utils::HasOnlyDigits("1 "));
}

struct AffixCase
{
    string text;
    string affix;
    bool case_sensitive;
    bool expected;
};

TEST(UtilsStringTest, BeginsWith)
{
    // Ignoring case folds only ASCII letters, so 0xC0 and 0xE0 still differ. An empty affix
    // matches any text, and an affix longer than the text never matches.
    const std::vector<AffixCase> cases = {
        {"0X1F", "0x", false, true}, {"0X1F", "0x", true, false}, {"0x1F", "0x", true, true},
        {"abc", "", true, true},     {"", "", false, true},       {"a", "ab", true, false},
        {"a", "ab", false, false},   {"ab", "ab", true, true},    {"\xC0x", "\xE0x", false, false},
    };
    for (const AffixCase &c : cases)
        EXPECT_EQ(c.expected, Utils::BeginsWith(c.text, c.affix, c.case_sensitive))
            << c.text << " / " << c.affix << " / " << c.case_sensitive;
}

TEST(UtilsStringTest, EndsWith)
{
    // The affix must sit at the very end, so a.xml.bak fails, and an overlapping match such as aa
    // at the end of aaa counts.
    const std::vector<AffixCase> cases = {
        {"FILE.XML", ".xml", false, true},   {"FILE.XML", ".xml", true, false}, {"file.xml", ".xml", true, true},
        {"a.xml.bak", ".xml", false, false}, {"a.xml.bak", ".xml", true, false}, {"abc", "", true, true},
        {"", "", true, true},                {"ml", ".xml", false, false},      {".xml.xml", ".xml", true, true},
        {"aaa", "aa", true, true},
    };
    for (const AffixCase &c : cases)
        EXPECT_EQ(c.expected, Utils::EndsWith(c.text, c.affix, c.case_sensitive))
            << c.text << " / " << c.affix << " / " << c.case_sensitive;
}

struct ReplaceCase
{
    string text;
    string search;
    string replacement;
    string expected;
};

TEST(UtilsStringTest, Replace)
{
    // Replacement text is not searched again: a to aa on aaa gives six a's rather than looping,
    // and abc to abcabc doubles only once. Matches are taken left to right without overlap, so
    // aaaa with aa gives bb, and an empty search string changes nothing.
    const std::vector<ReplaceCase> cases = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"abab", "ab", "", ""},
        {"abc", "", "x", "abc"},
        {"aaaa", "aa", "b", "bb"},
        {"a\\b\\c", "\\", "/", "a/b/c"},
        {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},
        {"abcabc", "abc", "abcabc", "abcabcabcabc"},
    };
    for (const ReplaceCase &c : cases) {
        string text = c.text;
        Utils::Replace(text, c.search, c.replacement);
        EXPECT_EQ(c.expected, text) << c.text << " / " << c.search << " / " << c.replacement;
    }
}

} // namespace
