// Text as text: trimming, blank tests, ASCII case folding, prefix and suffix tests, replacement.
#ifndef BRISVEL_UTILS_STRING_H
#define BRISVEL_UTILS_STRING_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
