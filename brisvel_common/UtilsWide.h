// Folders and files through 16-bit-character paths.
#ifndef BRISVEL_UTILS_WIDE_H
#define BRISVEL_UTILS_WIDE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
