// An exclusive lock on one file, held for as long as the object holds it,
// that every run of the tool respects on every system. It keeps other runs
// from changing what the file stands for; it never bars reading or writing
// the file itself. It is on the file, not on its name: every path that leads
// to the file (hard or symbolic links) meets the same lock. A killed run
// loses its lock with its process.
#ifndef BRISVEL_UTILS_FILE_LOCK_H
#define BRISVEL_UTILS_FILE_LOCK_H

#include <cstdio>
#include <string>

namespace platform {
struct LockedFileObject;
struct FileIdentity;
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
    // this object held before is released first. Once taken, the name must
    // still lead to the locked file: a file put in its place meanwhile (a
    // rewrite that replaced it) is locked in its turn.
    Result TryLock(const std::string &path);
    void Release();
    bool IsHeld() const { return locked_ != nullptr; }
    // True when the lock is held and path (links followed) leads to the
    // locked file: no other file was put at the name since it was taken.
    bool IsAt(const std::string &path) const;
    // The locked file's identity, false when no lock is held.
    bool GetLockedIdentity(platform::FileIdentity &identity) const;
    // True when the lock is held and file (open) is the locked file.
    bool IsOnOpenFile(FILE *file) const;

    // Makes path an empty file when nothing is there, to lock later, never
    // through a symbolic link at the name; a file that is there (or a link)
    // is opened as it is, neither cut nor replaced. A new file gets the owner
    // and group of the file at owner_of (empty: none) where the run may give
    // them. With show_error, a failure prints the whole-file writer's message.
    static bool CreateLockFile(const std::string &path, bool show_error, const std::string &owner_of = "");

    // True when path's name is another user's symbolic link that CreateLockFile
    // and TryLock do not follow (one to a file of neither that user's nor this
    // run's), with that user's name, or number, in *owner.
    static bool IsLinkNotFollowed(const std::string &path, std::string *owner);

    // Lets a test act between the taking of a lock and the look at its name
    // (null: nothing). Called with the path being locked.
    using LockedHook = void (*)(const std::string &path);
    static void SetLockedHookForTesting(LockedHook hook);

private:
    platform::LockedFileObject *locked_ = nullptr;
};

} // namespace Utils

#endif
