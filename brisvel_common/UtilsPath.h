// Paths: splitting, joining and normalising, and walking folders with a visitor.
#ifndef BRISVEL_UTILS_PATH_H
#define BRISVEL_UTILS_PATH_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
