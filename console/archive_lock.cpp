#include "archive_lock.h"

#include "Utils.h"
#include "extract_menu.h"

std::string get_write_bin_path(const std::string &rdb_path)
{
    return Utils::MakePathString(get_base_folder(rdb_path), Utils::GetFileNameString(rdb_path) + ".bin_9");
}

Utils::FileLock::Result lock_archive(Utils::FileLock &lock, const std::string &rdb_path)
{
    const std::string path = get_write_bin_path(rdb_path);
    // A failure shows in the lock's own result.
    if (!Utils::FileExists(path))
        (void)Utils::FileLock::CreateLockFile(path, false);
    return lock.TryLock(path);
}
