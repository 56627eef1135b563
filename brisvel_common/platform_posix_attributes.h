// Internal to the POSIX side of the seam: carrying a file's extended attributes
// (its POSIX ACL among them) over to the new file that is to replace it.
#ifndef BRISVEL_PLATFORM_POSIX_ATTRIBUTES_H
#define BRISVEL_PLATFORM_POSIX_ATTRIBUTES_H

#include <string>
#include <utility>
#include <vector>

namespace platform_posix {

// Gives the open file fd every extended attribute of the file at source_path
// and drops those it has that the source lacks (an ACL handed down by its
// folder). True when done or when the file system keeps no attributes; false
// with errno set when one cannot be carried.
bool CarryExtendedAttributes(const std::string &source_path, int fd);

// The same in two steps, for a file that is gone by the time the new one is
// made: read from the open file fd (not opened with O_PATH), then given.
struct ExtendedAttributes
{
    bool none_here = false; // its file system keeps none: nothing to give
    std::vector<std::pair<std::string, std::string>> values;
};
bool ReadExtendedAttributes(int fd, ExtendedAttributes &out);
bool GiveExtendedAttributes(const ExtendedAttributes &attributes, int fd);

} // namespace platform_posix

#endif
