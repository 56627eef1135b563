// Numbers read from text and written as text in the system's forms.
#ifndef BRISVEL_UTILS_NUMBER_H
#define BRISVEL_UTILS_NUMBER_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
