// Output channels: DebugPrintf carries failure reports to standard error,
// UserPrintf carries what the user reads to standard output.
#ifndef BRISVEL_DEBUG_H
#define BRISVEL_DEBUG_H

#include <cstdint>

int32_t set_debug_level(int32_t level);
int32_t mod_debug_level(int32_t delta);

int DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int UserPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
