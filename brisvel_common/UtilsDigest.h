// SHA-1 and MD5 digests of buffers and files, and file comparison.
#ifndef BRISVEL_UTILS_DIGEST_H
#define BRISVEL_UTILS_DIGEST_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
