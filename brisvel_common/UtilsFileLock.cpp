#include "UtilsFileLock.h"

#include <cerrno>
#include <cstring>

#include "debug.h"
#include "platform.h"

namespace Utils {

namespace {

FileLock::LockedHook locked_hook = nullptr;

// A name that changes file this often while we look is being replaced by
// someone else over and over: as good as held.
constexpr int kAttempts = 8;

} // namespace

FileLock::~FileLock()
{
    Release();
}

FileLock::Result FileLock::TryLock(const std::string &path)
{
    Release();
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        platform::LockedFile locked = nullptr;
        switch (platform::TryLockFile(path, &locked)) {
        case platform::LockAttempt::taken:
            break;
        case platform::LockAttempt::busy:
            return Result::busy;
        case platform::LockAttempt::failed:
            return Result::failed;
        }
        if (locked_hook)
            locked_hook(path);
        // The file opened may have been replaced before its lock was taken,
        // by a run that held it until then: that lock keeps nobody out.
        platform::FileIdentity now;
        if (platform::GetFileIdentity(path, now) && now == platform::GetLockedFileIdentity(locked)) {
            locked_ = locked;
            return Result::taken;
        }
        platform::ReleaseFileLock(locked);
    }
    return Result::busy;
}

bool FileLock::IsAt(const std::string &path) const
{
    platform::FileIdentity now;
    return locked_ && platform::GetFileIdentity(path, now) && now == platform::GetLockedFileIdentity(locked_);
}

bool FileLock::GetLockedIdentity(platform::FileIdentity &identity) const
{
    if (!locked_)
        return false;
    identity = platform::GetLockedFileIdentity(locked_);
    return true;
}

bool FileLock::IsOnOpenFile(FILE *file) const
{
    platform::FileIdentity open_file;
    return locked_ && file && platform::GetOpenFileIdentity(file, open_file) &&
           open_file == platform::GetLockedFileIdentity(locked_);
}

void FileLock::Release()
{
    platform::ReleaseFileLock(locked_);
    locked_ = nullptr;
}

bool FileLock::CreateLockFile(const std::string &path, bool show_error, const std::string &owner_of)
{
    if (platform::CreateLockFile(path, owner_of))
        return true;
    if (show_error)
        DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n", path.c_str(),
                    strerror(errno));
    return false;
}

bool FileLock::IsLinkNotFollowed(const std::string &path, std::string *owner)
{
    return platform::IsLinkNotFollowed(path, *owner);
}

void FileLock::SetLockedHookForTesting(LockedHook hook)
{
    locked_hook = hook;
}

} // namespace Utils
