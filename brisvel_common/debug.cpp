#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Kept and reported, but nothing filters on it.
int32_t debug_level = 0;

constexpr size_t kMessageBufferSize = 1024;

int PrintTo(FILE *stream, bool flush, const char *format, va_list args)
{
    char *buffer = static_cast<char *>(malloc(kMessageBufferSize));
    if (!buffer)
        return 0;

    int count = vsnprintf(buffer, kMessageBufferSize, format, args);
    if (count >= static_cast<int>(kMessageBufferSize))
        count = -1; // cut at 1023 characters, reported as a negative count

    fputs(buffer, stream);
    // Prompts end without a newline: they must be visible before we wait for input.
    if (flush)
        fflush(stream);
    free(buffer);
    return count;
}

} // namespace

int32_t set_debug_level(int32_t level)
{
    int32_t old = debug_level;
    debug_level = level;
    return old;
}

int32_t mod_debug_level(int32_t delta)
{
    int32_t old = debug_level;
    debug_level = static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(delta));
    return old;
}

int DebugPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int count = PrintTo(stderr, false, format, args);
    va_end(args);
    return count;
}

int UserPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int count = PrintTo(stdout, true, format, args);
    va_end(args);
    return count;
}
