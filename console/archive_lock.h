// The locks that keep two runs of the tool from changing one archive at once.
// A run that writes holds the index file itself, whatever path reaches it
// (one index file may serve several folders through hard or symbolic links),
// and the write container it appends to. A rewrite may put a new index file
// in place of the locked one; a run that locks the name afterwards gets the
// new file, and finds its content changed since it loaded it.
#ifndef VELMOR_ARCHIVE_LOCK_H
#define VELMOR_ARCHIVE_LOCK_H

#include <string>

#include "UtilsFileLock.h"

// The write container beside the index: its folder, its name, ".bin_9".
std::string get_write_bin_path(const std::string &rdb_path);

// Makes the write container empty when nothing is at its name, never through
// a link there, with the index's owner and group where the run may give them.
// With show_error a failure prints why.
bool make_write_bin(const std::string &rdb_path, bool show_error);

// What a run that writes holds.
struct ArchiveLock
{
    Utils::FileLock index;
    Utils::FileLock write_bin;
};

// Takes the index's lock, then the write container's (made first when
// missing), without waiting. Unless taken, `where` names the file whose lock
// was not had, and on failure errno tells why.
Utils::FileLock::Result lock_archive(ArchiveLock &lock, const std::string &rdb_path, std::string *where);

// Only the index's lock, which every run that writes holds; makes nothing.
Utils::FileLock::Result lock_index(Utils::FileLock &lock, const std::string &rdb_path);

#endif
