// Names of the helper files that a whole-file write keeps beside its target (a
// temporary, the copy of the old content): the target's name with a suffix, or,
// where that would pass the system's limit on the length of one name, a cut of
// the name, a hash of the whole name and the suffix. Pure text work for both the
// byte-string and the 16-bit names of the platform seam.
#ifndef BRISVEL_HELPER_FILE_NAME_H
#define BRISVEL_HELPER_FILE_NAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace helper_name {

// 64-bit FNV-1a over the units of a text.
template <class Text>
uint64_t HashOf(const Text &text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (auto unit : text) {
        hash ^= static_cast<uint64_t>(static_cast<typename std::make_unsigned<typename Text::value_type>::type>(unit));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

template <class Text>
Text HexOf(uint64_t value, int digits)
{
    Text text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; i--, value >>= 4)
        text[static_cast<size_t>(i)] = static_cast<typename Text::value_type>("0123456789abcdef"[value & 0xF]);
    return text;
}

template <class Text>
Text FromAscii(const char *ascii)
{
    Text text;
    for (; *ascii; ascii++)
        text += static_cast<typename Text::value_type>(*ascii);
    return text;
}

// True when a cut before unit `at` would split a character: a UTF-8
// continuation byte, or the second half of a UTF-16 surrogate pair.
inline bool InsideCharacter(const std::string &text, size_t at)
{
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}
inline bool InsideCharacter(const std::u16string &text, size_t at)
{
    return text[at] >= 0xDC00 && text[at] <= 0xDFFF;
}

// name + suffix when it has at most `limit` units; else as much of name as fits
// (whole characters), '~', 16 hex digits of the whole name's hash, and suffix.
template <class Text>
Text Fit(const Text &name, const Text &suffix, size_t limit)
{
    if (name.size() + suffix.size() <= limit)
        return name + suffix;
    const Text mark = FromAscii<Text>("~") + HexOf<Text>(HashOf(name), 16);
    size_t keep = limit > suffix.size() + mark.size() ? limit - suffix.size() - mark.size() : 0;
    if (keep > name.size())
        keep = name.size();
    while (keep > 0 && keep < name.size() && InsideCharacter(name, keep))
        keep--;
    return name.substr(0, keep) + mark + suffix;
}

// Where the last component of a path begins ('/' and '\\' both separate).
template <class Text>
size_t NameStart(const Text &path)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] == '/' || path[i] == '\\')
            start = i + 1;
    }
    return start;
}

// True when `name` ends in marker + digits + '_' + digits, the form of the
// temporaries' suffixes; suffix then receives that ending. Read from the end,
// so that the many names of a folder that do not end so cost a look or two
// each. The marker ends in no digit.
template <class Text>
bool SplitNumberedSuffix(const Text &name, const Text &marker, Text &suffix)
{
    auto digits_before = [&name](size_t end) {
        while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
            end--;
        return end;
    };
    const size_t second = digits_before(name.size());
    if (second == name.size() || second == 0 || name[second - 1] != '_')
        return false;
    const size_t first = digits_before(second - 1);
    if (first == second - 1 || first < marker.size() ||
        name.compare(first - marker.size(), marker.size(), marker) != 0)
        return false;
    suffix = name.substr(first - marker.size());
    return true;
}

} // namespace helper_name

#endif
