// Tells tools/check_skips.sh whether this machine, as this user, has what a
// test skipped for lacking, tried the way the tests try it, in the folder
// where the tests make their files.
//   capability_probe NAME FOLDER
// Exit status 0: it has it; 1: it lacks it (the reason on standard output);
// 2: no such capability, or the probe itself could not be set up.
// Linux only, as the skips it checks.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int kHas = 0, kLacks = 1, kCannotTell = 2;

int Lacks(const std::string &why)
{
    printf("%s\n", why.c_str());
    return kLacks;
}

int LacksErrno(const char *what)
{
    return Lacks(std::string(what) + ": " + strerror(errno));
}

// A file or folder of the probe's own in the folder, removed at the end.
class ProbeEntry
{
public:
    ProbeEntry(const std::string &folder, bool as_folder)
    {
        path_ = folder + "/velmor_probe_XXXXXX";
        if (as_folder) {
            made_ = mkdtemp(&path_[0]) != nullptr;
        } else {
            const int fd = mkstemp(&path_[0]);
            made_ = fd >= 0;
            if (made_)
                close(fd);
        }
        is_folder_ = as_folder;
    }
    ~ProbeEntry()
    {
        if (made_)
            is_folder_ ? rmdir(path_.c_str()) : unlink(path_.c_str());
    }
    ProbeEntry(const ProbeEntry &) = delete;
    ProbeEntry &operator=(const ProbeEntry &) = delete;
    bool made() const { return made_; }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
    bool made_ = false;
    bool is_folder_ = false;
};

int AppendOnlyFolder(const std::string &folder)
{
    ProbeEntry entry(folder, true);
    if (!entry.made())
        return kCannotTell;
    const int fd = open(entry.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return kCannotTell;
    int flags = 0;
    int result;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        result = LacksErrno("no file attributes here");
    } else {
        const int appending = flags | FS_APPEND_FL;
        if (ioctl(fd, FS_IOC_SETFLAGS, &appending) != 0) {
            result = LacksErrno("cannot make a folder append-only");
        } else {
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
            result = kHas;
        }
    }
    close(fd);
    return result;
}

// In a child, so that its mount namespace goes with it.
int BindMount(const std::string &folder)
{
    ProbeEntry entry(folder, false);
    if (!entry.made())
        return kCannotTell;
    int report[2];
    if (pipe(report) != 0)
        return kCannotTell;
    const pid_t pid = fork();
    if (pid < 0)
        return kCannotTell;
    if (pid == 0) {
        close(report[0]);
        std::string why;
        if (unshare(CLONE_NEWNS) != 0)
            why = std::string("no mount namespace of its own: ") + strerror(errno);
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = std::string("mounts cannot be made private: ") + strerror(errno);
        else if (mount(entry.path(), entry.path(), nullptr, MS_BIND, nullptr) != 0)
            why = std::string("mount --bind refused: ") + strerror(errno);
        if (!why.empty() && write(report[1], why.data(), why.size()) < 0)
            _exit(kCannotTell);
        _exit(why.empty() ? kHas : kLacks);
    }
    close(report[1]);
    char buffer[512];
    const ssize_t n = read(report[0], buffer, sizeof(buffer));
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return kCannotTell;
    if (WEXITSTATUS(status) == kLacks)
        return Lacks(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "no bind mounts");
    return WEXITSTATUS(status);
}

// Whether call (0 on success, errno set otherwise) succeeds on a file of the
// probe's own in the folder.
template <class Call>
int TriedOnFile(const std::string &folder, const char *lacking, Call call)
{
    ProbeEntry entry(folder, false);
    if (!entry.made())
        return kCannotTell;
    return call(entry.path()) == 0 ? kHas : LacksErrno(lacking);
}

int UserAttributes(const std::string &folder)
{
    return TriedOnFile(folder, "no user attributes here",
                       [](const char *path) { return setxattr(path, "user.velmor.probe", "1", 1, 0); });
}

// The access ACL of a 0640 file that also lets user nobody read it.
int Acls(const std::string &folder)
{
    const uint32_t undefined = 0xFFFFFFFF;
    const struct
    {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, undefined}, {0x02, 4, 65534}, {0x04, 4, undefined}, {0x10, 4, undefined},
                   {0x20, 0, undefined}};
    std::string acl;
    auto put = [&acl](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return TriedOnFile(folder, "no POSIX ACLs here", [&acl](const char *path) {
        return setxattr(path, "system.posix_acl_access", acl.data(), acl.size(), 0);
    });
}

int HugeFile(const std::string &folder)
{
    return TriedOnFile(folder, "no 8 TiB file here",
                       [](const char *path) { return truncate(path, static_cast<off_t>(8) << 40); });
}

int AddressSpace()
{
    const size_t size = 0xFFFFFFFFu;
    void *area = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED)
        return LacksErrno("cannot map 4 GiB");
    munmap(area, size);
    return kHas;
}

// Whether user nobody can reach the folder, as the tests' children that drop
// to nobody must; only root can tell.
int ReachableByNobody(const std::string &folder)
{
    if (geteuid() != 0)
        return kCannotTell;
    const pid_t pid = fork();
    if (pid < 0)
        return kCannotTell;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(kCannotTell);
        _exit(access(folder.c_str(), X_OK) == 0 ? kHas : kLacks);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotTell)
        return kCannotTell;
    return WEXITSTATUS(status) == kHas ? kHas : Lacks("user nobody cannot reach " + folder);
}

// Whether /dev/shm is a tmpfs, as the tests of folders that a reboot empties
// want one.
int ShmTmpfs()
{
    constexpr long kTmpfsMagic = 0x01021994;
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0)
        return LacksErrno("no /dev/shm");
    return static_cast<long>(fs.f_type) == kTmpfsMagic ? kHas : Lacks("/dev/shm is no tmpfs");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: capability_probe NAME FOLDER\n");
        return kCannotTell;
    }
    const std::string name = argv[1], folder = argv[2];
    if (name == "root")
        return geteuid() == 0 ? kHas : Lacks("not root");
    if (name == "append-only")
        return AppendOnlyFolder(folder);
    if (name == "bind-mount")
        return BindMount(folder);
    if (name == "xattr")
        return UserAttributes(folder);
    if (name == "acl")
        return Acls(folder);
    if (name == "huge-file")
        return HugeFile(folder);
    if (name == "address-space")
        return AddressSpace();
    if (name == "nobody-reach")
        return ReachableByNobody(folder);
    if (name == "shm-tmpfs")
        return ShmTmpfs();
    fprintf(stderr, "capability_probe: no capability %s\n", name.c_str());
    return kCannotTell;
}
