// AES in ECB, CBC and CTR modes, in place on the caller's buffer.
#ifndef BRISVEL_UTILS_AES_H
#define BRISVEL_UTILS_AES_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
