#include "UtilsFileLock.h"

#include <cerrno>
#include <cstring>

#include "debug.h"
#include "platform.h"

namespace Utils {

FileLock::~FileLock()
{
    Release();
}

FileLock::Result FileLock::TryLock(const std::string &path)
{
    Release();
    switch (platform::TryLockFile(path, &locked_)) {
    case platform::LockAttempt::taken:
        return Result::taken;
    case platform::LockAttempt::busy:
        locked_ = nullptr;
        return Result::busy;
    case platform::LockAttempt::failed:
        break;
    }
    locked_ = nullptr;
    return Result::failed;
}

void FileLock::Release()
{
    platform::ReleaseFileLock(locked_);
    locked_ = nullptr;
}

bool FileLock::CreateLockFile(const std::string &path, bool show_error)
{
    if (platform::CreateLockFile(path))
        return true;
    if (show_error)
        DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n", path.c_str(),
                    strerror(errno));
    return false;
}

} // namespace Utils
