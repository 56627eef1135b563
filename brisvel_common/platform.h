// The platform seam: every call into the operating system or its runtime
// that differs between Windows and POSIX goes through these functions.
// platform_posix.cpp and platform_windows.cpp implement them; exactly one is
// built. Callers never test the platform themselves.
#ifndef BRISVEL_PLATFORM_H
#define BRISVEL_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// ---- files and folders ----

// ---- directory enumeration ----

// ---- random source ----

// ---- temporary folder ----

// ---- registry ----

// ---- processes ----

// ---- executable version ----

// ---- 16-bit paths ----

} // namespace platform

#endif
