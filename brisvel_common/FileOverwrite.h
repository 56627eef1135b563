// The in-place overwrite of a whole-file write, for files that must keep their
// identity (other hard links, a file we may not replace): one step above the
// platform seam, the same on every system.
#ifndef BRISVEL_FILE_OVERWRITE_H
#define BRISVEL_FILE_OVERWRITE_H

#include <cstdint>
#include <cstdio>

namespace file_write {

// Writes size bytes from the start of the open file, sets its length to size
// and puts it on disk. written receives how many bytes reached the file.
// False with errno set.
bool OverwriteFile(FILE *file, const void *buf, uint64_t size, uint64_t &written);

// Lets a test make the next in-place overwrite fail after `bytes` bytes (all
// ones: no failure), since a reserved size keeps a real write from failing.
void SetOverwriteFailureForTesting(uint64_t bytes);

} // namespace file_write

#endif
