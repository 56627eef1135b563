// An ext4 file system in an image file of the test's own, on a loop device,
// mounted at a folder for as long as the object lives, in the test process's
// own mount namespace (nothing outside sees it). AttachAgain() takes it away
// and brings it back on another loop device, so under another device number, as
// a drive enumerated in another order after a reboot comes back. The device
// clears itself once its last user is gone, so a killed test leaves neither
// the mount nor the device behind. Linux and root only; elsewhere mounted() is
// false and why_not() says why.
#ifndef TESTS_SUPPORT_LOOPMOUNT_H
#define TESTS_SUPPORT_LOOPMOUNT_H

#include <string>

#include "OpenFd.h"

class LoopMount
{
public:
    LoopMount(const std::string &image, const std::string &folder);
    ~LoopMount();
    LoopMount(const LoopMount &) = delete;
    LoopMount &operator=(const LoopMount &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }
    // Unmounts it, attaches the image to another loop device, lets the first
    // go and mounts it again; false with why_not() set.
    bool AttachAgain();

private:
    bool Attach(std::string &device, OpenFd &held);
    bool Mount();
    void Unmount();

    std::string image_;
    std::string folder_;
    std::string device_;
    // The open loop device: it stays bound while this or the mount holds it.
    OpenFd held_;
    bool mounted_ = false;
    std::string why_not_;
};

#endif
