// XML parameters: one element per parameter, its text in the attribute "value".
#ifndef BRISVEL_UTILS_XML_H
#define BRISVEL_UTILS_XML_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

} // namespace Utils

#endif
