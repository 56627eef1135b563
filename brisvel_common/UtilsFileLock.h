// An exclusive lock on one file, held for as long as the object holds it,
// that every run of the tool respects on every system. It keeps other runs
// from changing what the file stands for; it never bars reading or writing
// the file itself. A killed run loses its lock with its process.
#ifndef BRISVEL_UTILS_FILE_LOCK_H
#define BRISVEL_UTILS_FILE_LOCK_H

#include <string>

namespace platform {
struct LockedFileObject;
}

namespace Utils {

class FileLock
{
public:
    enum class Result
    {
        taken,
        busy,   // someone else holds it, in this process or another
        failed, // errno set
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock on the existing file at path without waiting; a lock
    // this object held before is released first.
    Result TryLock(const std::string &path);
    void Release();
    bool IsHeld() const { return locked_ != nullptr; }

    // Makes path an empty file when nothing is there, to lock later; a file
    // that is there is neither cut nor replaced. With show_error, a failure
    // prints the whole-file writer's message.
    static bool CreateLockFile(const std::string &path, bool show_error);

private:
    platform::LockedFileObject *locked_ = nullptr;
};

} // namespace Utils

#endif
