// Random numbers, letters, probabilities and bytes from the system's random source.
#ifndef BRISVEL_UTILS_RANDOM_H
#define BRISVEL_UTILS_RANDOM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
