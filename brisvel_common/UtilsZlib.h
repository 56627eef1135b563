// zlib compression and inflation of memory buffers.
#ifndef BRISVEL_UTILS_ZLIB_H
#define BRISVEL_UTILS_ZLIB_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
