// Base64 with its framing, and UCS-2 / UTF-8 text conversion.
#ifndef BRISVEL_UTILS_ENCODING_H
#define BRISVEL_UTILS_ENCODING_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
