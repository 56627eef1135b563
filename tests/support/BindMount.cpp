/*
 * Binds a file or folder onto a path for as long as a BindMount lives, after moving the whole test
 * process once into a mount namespace of its own with every mount made private, so that neither
 * the bind nor its detach reaches the machine. Off Linux the constructors only record a reason,
 * and nothing is mounted.
 */
#include "BindMount.h"

#if defined(__linux__)

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

bool EnterPrivateMountNamespace(std::string &why_not)
{
    // The first call's outcome is kept: later calls neither unshare a second time nor retry after
    // a failure, and each gets the same reason back.
    static bool entered = false;
    static std::string failure;
    if (!entered && failure.empty()) {
        if (unshare(CLONE_NEWNS) != 0)
            failure = std::string("no mount namespace of our own: ") + strerror(errno);
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = std::string("mounts cannot be made private: ") + strerror(errno);
        else
            entered = true;
    }
    why_not = failure;
    return entered;
}

BindMount::BindMount(const std::string &path) : BindMount(path, path)
{
}

BindMount::BindMount(const std::string &source, const std::string &path) : path_(path)
{
    if (!EnterPrivateMountNamespace(why_not_))
        return;
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why_not_ = std::string("mount --bind refused: ") + strerror(errno);
        return;
    }
    mounted_ = true;
}

BindMount::~BindMount()
{
    if (mounted_)
        umount2(path_.c_str(), MNT_DETACH);
}

#else

BindMount::BindMount(const std::string &path) : BindMount(path, path)
{
}

BindMount::BindMount(const std::string &, const std::string &path)
    : path_(path), why_not_("Linux only: bind mounts of a file")
{
}

BindMount::~BindMount()
{
}

#endif
