// Output channels: DebugPrintf carries failure reports to standard error,
// UserPrintf carries what the user reads to standard output.
#ifndef BRISVEL_DEBUG_H
#define BRISVEL_DEBUG_H

#include <cstdint>

int32_t set_debug_level(int32_t level);
int32_t mod_debug_level(int32_t delta);

// MinGW builds format with its own C99 printf (the one that knows "%zu"), so
// the compiler checks against that rather than the Windows runtime's.
#if defined(__MINGW32__)
#define BRISVEL_PRINTF_FORMAT __gnu_printf__
#else
#define BRISVEL_PRINTF_FORMAT printf
#endif

int DebugPrintf(const char *format, ...) __attribute__((format(BRISVEL_PRINTF_FORMAT, 1, 2)));
int UserPrintf(const char *format, ...) __attribute__((format(BRISVEL_PRINTF_FORMAT, 1, 2)));

#endif
