// A test killed while its drive is loop-mounted (CTest's timeout, Ctrl-C)
// runs no destructor: neither the mount nor the loop device may outlive it.
#include <gtest/gtest.h>

#include "LoopMount.h"
#include "OpenFd.h"
#include "TempDir.h"

#if defined(__linux__)

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/loop.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Killed and reaped whatever way the test leaves.
class Child
{
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // Kills it and waits for it; its wait status.
    int Kill()
    {
        int status = -1;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

std::string FirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct LoopDevice
{
    std::string name;    // loop3
    std::string numbers; // 7:3, as mountinfo has them
};

// The loop devices bound to the image. By its device and inode: the kernel
// names a backing file by a path of the namespace that opened it, which is
// gone (or another path) once the mounting process is.
std::vector<LoopDevice> DevicesBacking(const std::string &image)
{
    std::vector<LoopDevice> devices;
    struct stat target;
    if (stat(image.c_str(), &target) != 0)
        return devices;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/sys/block", error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 4, "loop") != 0)
            continue;
        // Only a bound device has one.
        std::string backing = FirstLine(entry.path().string() + "/loop/backing_file");
        if (backing.empty())
            continue;
        bool match;
        OpenFd device(open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        loop_info64 info{};
        if (device.get() >= 0 && ioctl(device.get(), LOOP_GET_STATUS64, &info) == 0) {
            match = info.lo_device == target.st_dev && info.lo_inode == target.st_ino;
        } else {
            const std::string deleted = " (deleted)";
            if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
                backing.resize(backing.size() - deleted.size());
            match = backing == image;
        }
        if (match)
            devices.push_back({name, FirstLine(entry.path().string() + "/dev")});
    }
    return devices;
}

// The test process's mounts in folder, or of one of the devices.
std::vector<std::string> MountsOf(const std::string &folder, const std::vector<LoopDevice> &devices)
{
    std::set<std::string> numbers;
    for (const LoopDevice &device : devices)
        numbers.insert(device.numbers);
    std::vector<std::string> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == folder || point.compare(0, folder.size() + 1, folder + "/") == 0 || numbers.count(device))
            mounts.push_back(line);
    }
    return mounts;
}

// What the child holds of a loop device that a program it starts would inherit.
std::string HeldAcrossExec()
{
    std::string held;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        const std::string target = fs::read_symlink(entry.path(), link_error).string();
        const int fd = atoi(entry.path().filename().c_str());
        if (target.compare(0, 9, "/dev/loop") == 0 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
            held += " " + target;
    }
    return held;
}

// In the child: mounts the drive (and brings it back on another device when
// asked), says so on the pipe and waits to be killed.
[[noreturn]] void MountAndWait(const std::string &image, const std::string &folder, bool attach_again, int report_fd,
                               pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    std::string report;
    {
        LoopMount drive(image, folder);
        if (!drive.mounted())
            report = "skip " + drive.why_not();
        else if (attach_again && !drive.AttachAgain())
            report = "fail AttachAgain: " + drive.why_not();
        else {
            const std::string held = HeldAcrossExec();
            report = held.empty() ? "mounted" : "mounted, but held without close-on-exec:" + held;
        }
        report += "\n";
        if (write(report_fd, report.data(), report.size()) < 0)
            _exit(1);
        if (report.compare(0, 7, "mounted") == 0)
            for (;;)
                pause();
    }
    _exit(0);
}

// The child's one line, or empty when it died or said nothing in time.
std::string ReadReport(int fd)
{
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (report.empty() || report.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0)
            return "";
        report.append(buffer, static_cast<size_t>(got));
    }
    report.pop_back();
    return report;
}

struct KillCase
{
    const char *name;
    bool attach_again;
};

void PrintTo(const KillCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoopMountKillTest : public ::testing::TestWithParam<KillCase>
{
};

TEST_P(LoopMountKillTest, LeavesNoMountAndNoLoopDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: an ext4 image on a loop device";
    TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    const std::string image = root + "/drive.img";
    const std::string folder = root + "/mnt";
    ASSERT_TRUE(MountsOf(root, {}).empty());

    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC)) << strerror(errno);
    OpenFd from_child(ends[0]), to_parent(ends[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_NE(-1, pid) << strerror(errno);
    if (pid == 0)
        MountAndWait(image, folder, GetParam().attach_again, to_parent.get(), parent);
    Child child(pid);
    to_parent.reset();

    const std::string report = ReadReport(from_child.get());
    if (report.compare(0, 5, "skip ") == 0)
        GTEST_SKIP() << "needs a loop device: " << report.substr(5);
    ASSERT_EQ(report.compare(0, 7, "mounted"), 0) << "the child said: " << report;
    EXPECT_EQ(report, "mounted");
    const std::vector<LoopDevice> devices = DevicesBacking(image);
    ASSERT_FALSE(devices.empty()) << "no loop device found backed by the mounted image";
    EXPECT_TRUE(MountsOf(root, devices).empty()) << "the mount is seen outside the child";

    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // The kernel lets the device go once the namespace that held the mount
    // is torn down, a moment after the process is gone.
    std::vector<LoopDevice> left;
    std::vector<std::string> mounts;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        left = DevicesBacking(image);
        mounts = MountsOf(root, devices);
        if (left.empty() && mounts.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(mounts.empty()) << mounts.front();
    std::string names;
    for (const LoopDevice &device : left) {
        names += " " + device.name;
        // Not left behind by a failing run either.
        OpenFd leaked(open(("/dev/" + device.name).c_str(), O_RDONLY | O_CLOEXEC));
        if (leaked.get() >= 0)
            ioctl(leaked.get(), LOOP_CLR_FD, 0);
    }
    EXPECT_TRUE(left.empty()) << "still bound to the image:" << names;
}

INSTANTIATE_TEST_SUITE_P(Kills, LoopMountKillTest,
                         ::testing::Values(KillCase{"WhileMounted", false}, KillCase{"AfterAttachAgain", true}),
                         [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

} // namespace

#else

TEST(LoopMountKillTest, LeavesNoMountAndNoLoopDevice)
{
    GTEST_SKIP() << "Linux only: loop devices";
}

#endif
