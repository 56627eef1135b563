/*
 * Byte-level text helpers built on three private ASCII tests for blanks, digits and letters. No
 * function consults a locale, and the case functions change no byte outside 'A'-'Z' or 'a'-'z'.
 */
#include "UtilsString.h"

namespace {

bool IsBlank(char c)
{
    // The cast keeps bytes 0x80 and above, which are negative as a signed char, from counting as
    // blank.
    return static_cast<unsigned char>(c) <= 0x20;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

namespace Utils {

void TrimString(std::string &text, bool left, bool right)
{
    if (left && !text.empty()) {
        size_t first = 0;
        while (first < text.size() && IsBlank(text[first]))
            first++;
        // Left trimming runs first, so the right pass works on the already shortened text; for "
        // \t" the scan stops with first equal to the size, 2, and the erase is skipped.
        if (first < text.size())
            text.erase(0, first);
    }

    if (right && !text.empty()) {
        size_t end = text.size();
        while (end > 0 && IsBlank(text[end - 1]))
            end--;
        if (end > 0)
            text.erase(end);
    }
}

bool IsEmptyString(const std::string &text)
{
    for (char c : text) {
        if (!IsBlank(c))
            return false;
    }
    return true;
}

std::string ToLowerCase(const std::string &text)
{
    std::string result = text;
    for (char &c : result) {
        // Adding 0x20 maps 'A'..'Z' onto 'a'..'z'; every other byte is copied unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
    }
    return result;
}

std::string ToUpperCase(const std::string &text)
{
    std::string result = text;
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    }
    return result;
}

bool IsAlphaNumeric(const std::string &text)
{
    for (char c : text) {
        if (!IsAsciiLetter(c) && !IsDigit(c))
            return false;
    }
    // An empty text passes, as it does in HasOnlyDigits.
    return true;
}

bool HasOnlyDigits(const std::string &text)
{
    for (char c : text) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

bool BeginsWith(const std::string &text, const std::string &prefix, bool case_sensitive)
{
    if (text.size() < prefix.size())
        return false;
    if (case_sensitive)
        return text.compare(0, prefix.size(), prefix) == 0;
    // Both sides are lowered whole; lowering keeps the length, so the prefix's offsets are the
    // same in the lowered copy.
    return ToLowerCase(text).compare(0, prefix.size(), ToLowerCase(prefix)) == 0;
}

bool EndsWith(const std::string &text, const std::string &suffix, bool case_sensitive)
{
    if (text.size() < suffix.size())
        return false;
    const size_t start = text.size() - suffix.size();
    if (case_sensitive)
        return text.compare(start, suffix.size(), suffix) == 0;
    return ToLowerCase(text).compare(start, suffix.size(), ToLowerCase(suffix)) == 0;
}

void Replace(std::string &text, const std::string &search, const std::string &replacement)
{
    // An empty search would match at every position and never end the loop, so it changes nothing.
    if (search.empty())
        return;

    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Skipping past the inserted text means Replace on "aaa" with "a" and "aa" finds matches
        // at 0, 2 and 4 and gives "aaaaaa".
        pos += replacement.size();
    }
}

} // namespace Utils
