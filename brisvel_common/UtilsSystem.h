// System services: per-user and temporary paths, registry values, external programs, executable version.
#ifndef BRISVEL_UTILS_SYSTEM_H
#define BRISVEL_UTILS_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
