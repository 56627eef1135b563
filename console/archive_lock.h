// The lock that keeps two runs of the tool from changing one archive at once.
// It is taken on the write container, which is only ever appended to and
// never replaced, so that every run locks the same file; the index will not
// do, since a rewrite may put a new file in its place.
#ifndef VELMOR_ARCHIVE_LOCK_H
#define VELMOR_ARCHIVE_LOCK_H

#include <string>

#include "UtilsFileLock.h"

// The write container beside the index: its folder, its name, ".bin_9".
std::string get_write_bin_path(const std::string &rdb_path);

// Takes the archive's lock without waiting. A missing write container is made
// empty first, as the reimport menu's preparation makes it. On failure errno
// tells why.
Utils::FileLock::Result lock_archive(Utils::FileLock &lock, const std::string &rdb_path);

#endif
