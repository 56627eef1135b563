/*
 * Builds the write container's path beside the index and takes a writing run's two locks in a
 * fixed order: the index first, then the container. If the container's lock is not taken, the
 * index's lock is given back, and `where` names the file that failed.
 */
#include "archive_lock.h"

#include <cerrno>

#include "Utils.h"
#include "extract_menu.h"

std::string get_write_bin_path(const std::string &rdb_path)
{
    return Utils::MakePathString(get_base_folder(rdb_path), Utils::GetFileNameString(rdb_path) + ".bin_9");
}

bool make_write_bin(const std::string &rdb_path, bool show_error)
{
    return Utils::FileLock::CreateLockFile(get_write_bin_path(rdb_path), show_error, rdb_path);
}

Utils::FileLock::Result lock_archive(ArchiveLock &lock, const std::string &rdb_path, std::string *where)
{
    // Any container lock left from an earlier call is dropped before the index is tried.
    lock.write_bin.Release();
    Utils::FileLock::Result result = lock_index(lock.index, rdb_path);
    if (result != Utils::FileLock::Result::taken) {
        *where = rdb_path;
        return result;
    }
    const std::string write_bin = get_write_bin_path(rdb_path);
    // A failure shows in the lock's own result.
    (void)make_write_bin(rdb_path, false);
    result = lock.write_bin.TryLock(write_bin);
    if (result != Utils::FileLock::Result::taken) {
        // errno is kept across Release so the caller reports why the container's lock failed, not
        // anything the release did.
        const int error = errno;
        lock.index.Release();
        errno = error;
        *where = write_bin;
    }
    return result;
}

Utils::FileLock::Result lock_index(Utils::FileLock &lock, const std::string &rdb_path)
{
    return lock.TryLock(rdb_path);
}
