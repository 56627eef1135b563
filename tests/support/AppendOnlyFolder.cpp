/*
 * Sets or clears the append-only inode flag of a folder on Linux, using the FS_IOC_GETFLAGS and
 * FS_IOC_SETFLAGS ioctls. The constructor sets the flag. Release and the destructor clear it, but
 * only when the constructor's call succeeded. On other platforms nothing is changed and why_not_
 * holds the reason.
 */
#include "AppendOnlyFolder.h"

#if defined(__linux__)

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Reads the current flags and changes only FS_APPEND_FL, so other flags are kept. It returns true
// only when both ioctls succeed; on failure, why_not gets the errno text.
bool ChangeAppendFlag(const std::string &folder, bool set, std::string &why_not)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why_not = std::string("cannot open the folder: ") + strerror(errno);
        return false;
    }
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = set ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok)
        why_not = std::string("this file system or user cannot make a folder append-only: ") + strerror(errno);
    close(fd);
    return ok;
}

} // namespace

AppendOnlyFolder::AppendOnlyFolder(const std::string &folder) : folder_(folder)
{
    active_ = ChangeAppendFlag(folder_, true, why_not_);
}

AppendOnlyFolder::~AppendOnlyFolder()
{
    Release();
}

void AppendOnlyFolder::Release()
{
    // A failure to clear the flag is ignored. active_ becomes false either way, so a second
    // Release or the destructor never tries again.
    std::string ignored;
    if (active_)
        ChangeAppendFlag(folder_, false, ignored);
    active_ = false;
}

#else

AppendOnlyFolder::AppendOnlyFolder(const std::string &folder) : folder_(folder)
{
    why_not_ = "Linux only: append-only folders (chattr +a)";
}

AppendOnlyFolder::~AppendOnlyFolder() = default;

void AppendOnlyFolder::Release()
{
}

#endif
