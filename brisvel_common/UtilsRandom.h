// Random numbers, letters, probabilities and bytes from the system's random source.
// The source-based functions never return after the source fails: they print
// the reason and end the process with status -1.
#ifndef BRISVEL_UTILS_RANDOM_H
#define BRISVEL_UTILS_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

// From min up to, but not including, max (wrapping when max < min); min when they are equal.
uint64_t RandomInt(uint64_t min, uint64_t max);
// length letters from 'A'-'Y' and 'a'-'y'.
std::string RandomString(uint64_t length);
// 0.0 to 1.0, both included.
float RandomProbability();
void GetRandomData(void *buffer, size_t size);

// length letters 'A'-'Z', 'a'-'z' from the runtime's generator, seeded once from the clock.
// Not for anything that must be unpredictable.
std::string GetRandomString(uint64_t length);

} // namespace Utils

#endif
