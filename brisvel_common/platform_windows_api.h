// Internal to the Windows-only files (the seam's Windows side and the Windows
// parts of the tests): <windows.h> without its min/max macros, which break
// std::min and std::max, and without the rarely used parts.
#ifndef BRISVEL_PLATFORM_WINDOWS_API_H
#define BRISVEL_PLATFORM_WINDOWS_API_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif
