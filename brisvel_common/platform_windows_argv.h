// Internal to the Windows side of the seam and the tests' process runner: one
// argument of a Windows command line, quoted so that the started program's
// runtime (CommandLineToArgvW rules) gives it back unchanged. Plain string
// code, so it builds everywhere.
#ifndef BRISVEL_PLATFORM_WINDOWS_ARGV_H
#define BRISVEL_PLATFORM_WINDOWS_ARGV_H

#include <cstddef>
#include <string>

namespace platform_windows {

// Backslashes count only before a quote: those are doubled, the quote escaped.
inline std::string QuoteForArgv(const std::string &argument)
{
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

} // namespace platform_windows

#endif
