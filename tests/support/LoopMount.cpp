#include "LoopMount.h"

#if defined(__linux__)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "BindMount.h"

namespace {

std::string Quoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What the command printed on its first line, and whether it succeeded.
bool RunCommand(const std::string &command, std::string &first_line)
{
    first_line.clear();
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    char line[512];
    if (fgets(line, sizeof(line), pipe))
        first_line = line;
    while (fgets(line, sizeof(line), pipe)) {
    }
    while (!first_line.empty() && (first_line.back() == '\n' || first_line.back() == '\r'))
        first_line.pop_back();
    return pclose(pipe) == 0;
}

// Binds the image to the device, to clear itself at its last close; 0 or the
// error.
int Bind(int device, int image, const loop_info64 &info)
{
#ifdef LOOP_CONFIGURE
    loop_config config{};
    config.fd = static_cast<__u32>(image);
    config.info = info;
    if (ioctl(device, LOOP_CONFIGURE, &config) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOTTY)
        return errno;
#endif
    // A kernel before LOOP_CONFIGURE: a kill between the two leaves the
    // device bound, as losetup would.
    if (ioctl(device, LOOP_SET_FD, image) != 0)
        return errno;
    if (ioctl(device, LOOP_SET_STATUS64, &info) != 0) {
        const int error = errno;
        ioctl(device, LOOP_CLR_FD, 0);
        return error;
    }
    return 0;
}

} // namespace

LoopMount::LoopMount(const std::string &image, const std::string &folder) : image_(image), folder_(folder)
{
    std::string ignored;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    {
        FILE *file = fopen(image_.c_str(), "wb");
        if (!file || fclose(file) != 0) {
            why_not_ = "no image file: " + std::string(strerror(errno));
            return;
        }
    }
    std::filesystem::resize_file(image_, 32u << 20, error);
    if (error) {
        why_not_ = "no image file: " + error.message();
        return;
    }
    if (!RunCommand("mkfs.ext4 -q -F " + Quoted(image_), ignored)) {
        why_not_ = "mkfs.ext4 failed on the image";
        return;
    }
    if (!EnterPrivateMountNamespace(why_not_))
        return;
    if (!Attach(device_, held_))
        return;
    Mount();
}

// held_ goes after the mount: the device clears itself then.
LoopMount::~LoopMount()
{
    Unmount();
}

bool LoopMount::Attach(std::string &device, OpenFd &held)
{
    device.clear();
    held.reset();
    OpenFd image(open(image_.c_str(), O_RDWR | O_CLOEXEC));
    if (image.get() < 0) {
        why_not_ = "the image does not open: " + std::string(strerror(errno));
        return false;
    }
    OpenFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        why_not_ = "no /dev/loop-control: " + std::string(strerror(errno));
        return false;
    }
    // Cleared at its last close, so by the kernel when a killed test's fd and
    // mount namespace go, with no destructor run.
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    strncpy(reinterpret_cast<char *>(info.lo_file_name), image_.c_str(), LO_NAME_SIZE - 1);
    // Another process may bind the free device before we do; then it is the
    // next one's turn.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            why_not_ = "no free loop device: " + std::string(strerror(errno));
            return false;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        held.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (held.get() < 0) {
            why_not_ = "no " + path + ": " + strerror(errno);
            return false;
        }
        const int error = Bind(held.get(), image.get(), info);
        if (error == 0) {
            device = path;
            return true;
        }
        held.reset();
        if (error != EBUSY) {
            why_not_ = "the image cannot be bound to " + path + ": " + strerror(error);
            return false;
        }
    }
    why_not_ = "each free loop device was taken before the image was bound to it";
    return false;
}

bool LoopMount::Mount()
{
    if (mount(device_.c_str(), folder_.c_str(), "ext4", 0, nullptr) != 0) {
        why_not_ = "mount of " + device_ + " refused: " + strerror(errno);
        return false;
    }
    mounted_ = true;
    return true;
}

void LoopMount::Unmount()
{
    if (mounted_ && umount2(folder_.c_str(), 0) != 0)
        umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}

bool LoopMount::AttachAgain()
{
    Unmount();
    // The first device is still held, so still bound: the image gets another
    // one. Then the first goes, and clears itself.
    std::string again;
    OpenFd held;
    if (!Attach(again, held))
        return false;
    held_.swap(held);
    held.reset();
    device_ = again;
    return Mount();
}

#else

LoopMount::LoopMount(const std::string &image, const std::string &folder)
    : image_(image), folder_(folder), why_not_("Linux only: loop devices")
{
}

LoopMount::~LoopMount()
{
}

bool LoopMount::AttachAgain()
{
    return false;
}

#endif
