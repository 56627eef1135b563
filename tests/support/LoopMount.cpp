#include "LoopMount.h"

#if defined(__linux__)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>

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
    if (!Attach(device_))
        return;
    Mount();
}

LoopMount::~LoopMount()
{
    Unmount();
    if (!device_.empty())
        Detach(device_);
}

bool LoopMount::Attach(std::string &device)
{
    if (!RunCommand("losetup -f --show " + Quoted(image_), device) || device.empty()) {
        why_not_ = "losetup could not attach the image";
        device.clear();
        return false;
    }
    return true;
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

void LoopMount::Detach(const std::string &device)
{
    std::string ignored;
    RunCommand("losetup -d " + Quoted(device), ignored);
}

bool LoopMount::AttachAgain()
{
    Unmount();
    // The first device is still attached, so the image gets another one.
    std::string again;
    if (!Attach(again))
        return false;
    Detach(device_);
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
