// Files and folders by byte-string path: existence, sizes and dates, whole-file reads and writes, folders, copies.
#ifndef BRISVEL_UTILS_FILE_H
#define BRISVEL_UTILS_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
