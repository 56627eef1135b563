// POSIX side of the platform seam.
#include "platform.h"

// ---- files and folders ----

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Removes the entry `name` of the folder open as parent_fd, descending into folders
// without ever following a symbolic link. Goes on after a failure and reports it.
bool DeleteTreeEntry(int parent_fd, const char *name)
{
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT;

    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }

    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        const char *child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0)))
            continue;
        if (!DeleteTreeEntry(dirfd(dir), child))
            ok = false;
    }
    closedir(dir);

    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

} // namespace

bool platform::GetFileStatus(const std::string &path, FileStatus &status)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    status.size = static_cast<uint64_t>(st.st_size);
    status.modify_time = static_cast<int64_t>(st.st_mtime);
    status.change_time = static_cast<int64_t>(st.st_ctime);
    status.access_time = static_cast<int64_t>(st.st_atime);
    status.is_regular = S_ISREG(st.st_mode);
    status.is_directory = S_ISDIR(st.st_mode);
    return true;
}

bool platform::IsRegularFile(FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

bool platform::IsSameFile(const std::string &path_a, const std::string &path_b)
{
    struct stat a, b;
    if (stat(path_a.c_str(), &a) != 0 || stat(path_b.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool platform::MakeDirectory(const std::string &path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

bool platform::RemoveRegularFile(const std::string &path)
{
    return unlink(path.c_str()) == 0;
}

bool platform::RemoveEmptyDirectory(const std::string &path)
{
    return rmdir(path.c_str()) == 0;
}

bool platform::DeleteDirectoryTree(const std::string &path, bool, bool, bool)
{
    // No recycle bin and no dialogs here: the tree is simply deleted.
    // A trailing '/' would make the system follow a link named by the path itself.
    std::string entry = path;
    while (entry.size() > 1 && entry.back() == '/')
        entry.pop_back();
    return DeleteTreeEntry(AT_FDCWD, entry.c_str());
}

bool platform::RenameNoReplace(const std::string &old_path, const std::string &new_path)
{
    if (renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // File systems without the no-replace flag: check, then rename.
    struct stat st;
    if (lstat(new_path.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(old_path.c_str(), new_path.c_str()) == 0;
}

bool platform::GetReplaceTarget(const std::string &path, std::string &target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        target = path;
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;

    // A file we may not write, or one shared by hard links, is written in place
    // as before: replacing it would ignore its mode or split the links.
    struct stat pointed;
    if (stat(path.c_str(), &pointed) != 0 || !S_ISREG(pointed.st_mode) || pointed.st_nlink > 1 ||
        access(path.c_str(), W_OK) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        target = path;
        return true;
    }

    // Replace the file the link leads to, so the link stays a link.
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return false;
    target = resolved;
    free(resolved);
    return true;
}

FILE *platform::CreateReplacementFile(const std::string &target, std::string &temp_path)
{
    struct stat st;
    const bool target_exists = stat(target.c_str(), &st) == 0;

    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate = target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // 0666 lets the umask decide for a new file, as fopen would.
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        if (target_exists)
            fchmod(fd, st.st_mode & 07777);
        FILE *file = fdopen(fd, "wb");
        if (!file) {
            int saved = errno;
            close(fd);
            unlink(candidate.c_str());
            errno = saved;
            return nullptr;
        }
        temp_path = candidate;
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

bool platform::FlushToDisk(FILE *file)
{
    return fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool platform::ReplaceFileAtomically(const std::string &temp_path, const std::string &target)
{
    return rename(temp_path.c_str(), target.c_str()) == 0;
}

// ---- directory enumeration ----

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace platform {

struct DirListing
{
    DIR *dir;
    std::string folder;
};

DirListing *OpenDirListing(const std::string &folder, uint32_t &error)
{
    // '\\' is a separator everywhere in the system, as on Windows.
    std::string where = folder.empty() ? std::string(".") : folder;
    for (char &c : where)
        if (c == '\\')
            c = '/';
    std::unique_ptr<DirListing> listing(new DirListing{nullptr, where});
    listing->dir = opendir(where.c_str());
    if (!listing->dir)
    {
        error = static_cast<uint32_t>(errno);
        return nullptr;
    }
    return listing.release();
}

bool ReadDirListing(DirListing *listing, std::string &name, bool &is_dir, bool &is_link)
{
    const dirent *entry = readdir(listing->dir);
    if (!entry)
        return false;
    name = entry->d_name;
    is_dir = entry->d_type == DT_DIR;
    is_link = entry->d_type == DT_LNK;
    if (entry->d_type != DT_UNKNOWN && !is_link)
        return true;

    std::string full = listing->folder;
    if (full.back() != '/')
        full += '/';
    full += name;
    struct stat info;
    if (entry->d_type == DT_UNKNOWN) {
        // Some file systems leave the type open.
        if (lstat(full.c_str(), &info) != 0)
            return true;
        is_dir = S_ISDIR(info.st_mode);
        is_link = S_ISLNK(info.st_mode);
    }
    // A link counts as what it points at: a folder when its target is one.
    if (is_link)
        is_dir = stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return true;
}

void CloseDirListing(DirListing *listing)
{
    if (!listing)
        return;
    closedir(listing->dir);
    delete listing;
}

} // namespace platform

// ---- random source ----

#include "RandomTestBytes.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

namespace {
RandomSourceFailure random_source_failure = RandomSourceFailure::none;
platform_random::FixedBytes fixed_random_bytes;
// Stands for the context handle: the kernel source needs none.
RandomSourceObject *const kKernelRandomSource = reinterpret_cast<RandomSourceObject *>(1);
} // namespace

void SetRandomSourceFailureForTesting(RandomSourceFailure failure)
{
    random_source_failure = failure;
}

void SetRandomSourceBytesForTesting(const std::vector<uint8_t> &bytes)
{
    fixed_random_bytes.Set(bytes);
}

bool AcquireRandomSource(RandomSource *source)
{
    if (random_source_failure == RandomSourceFailure::acquire)
        return false;
    *source = kKernelRandomSource;
    return true;
}

bool DrawRandom(RandomSource source, void *buffer, uint32_t count)
{
    if (source != kKernelRandomSource || random_source_failure == RandomSourceFailure::draw)
        return false;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    size_t remaining = count;
    const size_t fixed = fixed_random_bytes.Take(out, remaining);
    out += fixed;
    remaining -= fixed;
    // getrandom may return fewer bytes than asked (large requests, signals).
    while (remaining > 0) {
        ssize_t got = getrandom(out, remaining, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        remaining -= static_cast<size_t>(got);
    }
    return true;
}

void ReleaseRandomSource(RandomSource)
{
}

} // namespace platform

// ---- temporary folder ----

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool GetTempFolder(std::string &folder)
{
    const char *tmpdir = getenv("TMPDIR");
    folder = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return true;
}

bool FormTempFileName(const std::string &folder, const std::string &prefix, uint32_t unique,
                      std::string &name)
{
    constexpr size_t kMaxPath = 260;
    std::string start = folder;
    if (!start.empty() && start.back() != '/')
        start += '/';
    start += prefix.substr(0, 3);

    // As on Windows only the low 16 bits enter the name, so a folder shorter
    // than 246 characters always leaves room for it.
    auto form = [&](uint32_t number) {
        char digits[16];
        snprintf(digits, sizeof(digits), "%" PRIX32 ".TMP", number & 0xFFFF);
        return start + digits;
    };

    if (unique != 0) {
        std::string formed = form(unique);
        if (formed.size() >= kMaxPath)
            return false;
        name = formed;
        return true;
    }

    // Number 0: pick a free number and create the file, so the name is ours.
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        uint32_t number = 0;
        RandomSource source;
        if (!AcquireRandomSource(&source))
            return false;
        bool drawn = DrawRandom(source, &number, sizeof(number));
        ReleaseRandomSource(source);
        if (!drawn)
            return false;
        if ((number & 0xFFFF) == 0)
            continue;
        std::string formed = form(number);
        if (formed.size() >= kMaxPath)
            return false;
        int fd = open(formed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            name = formed;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace platform

// ---- per-user data ----

namespace platform {

std::string WithSystemSeparators(const std::string &path)
{
    std::string result = path;
    for (char &c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

} // namespace platform

// ---- registry ----

// The file-backed store is in platform_posix_registry.cpp.


// ---- processes ----

#include "WindowsCommandLine.h"

#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char **environ;

namespace platform {

namespace {

// Waits for a child, retrying when a signal interrupts; false when it cannot.
bool WaitForChild(pid_t pid, int *status)
{
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::string QuoteCommandArgument(const std::string &argument)
{
    // Inside single quotes the shell expands nothing; a quote itself is
    // closed, escaped and reopened.
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

int RunCommandLine(const std::string &command_line)
{
    int status = system(command_line.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int RunProcess(const std::string &program, const std::vector<std::string> &arguments, bool wait)
{
    // The program text is read as Windows reads a command line: its first
    // token names the program, the rest are arguments before the given ones.
    std::vector<std::string> words = windows_command_line::Split(program);
    if (words.empty() || words[0].empty())
        return -1;
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, words[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;

    if (!wait) {
        // Nobody waits for this child: reap it when it ends so it leaves no zombie.
        try {
            std::thread([pid] {
                int status = 0;
                WaitForChild(pid, &status);
            }).detach();
        } catch (const std::system_error &) {
            // Without a thread the child stays a zombie until we exit; it runs all the same.
        }
        return 0;
    }

    int status = 0;
    if (!WaitForChild(pid, &status) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace platform

// ---- executable version ----

#include "PeVersion.h"

#include <cstring>

namespace platform {

uint32_t GetFileVersionInfoSize(const std::string &path)
{
    std::vector<uint8_t> block;
    if (!PeVersion::ReadVersionResource(path, block))
        return 0;
    return static_cast<uint32_t>(block.size());
}

bool GetFileVersionInfo(const std::string &path, uint32_t size, void *block)
{
    std::vector<uint8_t> resource;
    if (!PeVersion::ReadVersionResource(path, resource))
        return false;
    // The file may have changed since its size was asked for.
    if (resource.size() > size)
        return false;
    memcpy(block, resource.data(), resource.size());
    return true;
}

bool QueryRootVersionValue(const void *block, uint32_t block_size, const void **value,
                           uint32_t *length)
{
    size_t offset = 0;
    size_t value_length = 0;
    if (!PeVersion::FindRootValue(static_cast<const uint8_t *>(block), block_size, &offset,
                                  &value_length))
        return false;
    *value = static_cast<const uint8_t *>(block) + offset;
    *length = static_cast<uint32_t>(value_length);
    return true;
}

} // namespace platform

// ---- 16-bit paths ----

#include <cerrno>
#include <sys/stat.h>

namespace platform {

namespace {

// UTF-16 to UTF-8 for the file system: pairs joined, a lone surrogate refused.
// replace_invalid puts U+FFFD in place of a lone surrogate instead.
bool Utf16ToUtf8(const char16_t *text, size_t length, bool replace_invalid, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < length; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            if (!replace_invalid)
                return false;
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return true;
}

// A zero-terminated 16-bit path as a byte path. '\\' separates as on Windows.
bool BytePath(const char16_t *path, std::string &out)
{
    size_t length = 0;
    while (path[length] != 0)
        ++length;
    if (!Utf16ToUtf8(path, length, false, out)) {
        errno = EILSEQ;
        return false;
    }
    for (char &c : out) {
        if (c == '\\')
            c = '/';
    }
    return true;
}

} // namespace

FILE *OpenFileWide(const char16_t *path, const char16_t *mode)
{
    std::string byte_path;
    if (!BytePath(path, byte_path))
        return nullptr;
    // The mode is plain ASCII ("wb", "r+b"); anything else is refused.
    std::string byte_mode;
    for (const char16_t *c = mode; *c; ++c) {
        if (*c >= 0x80) {
            errno = EINVAL;
            return nullptr;
        }
        byte_mode += static_cast<char>(*c);
    }
    return fopen(byte_path.c_str(), byte_mode.c_str());
}

int MakeFolderWide(const char16_t *path)
{
    std::string byte_path;
    if (!BytePath(path, byte_path))
        return -1;
    return mkdir(byte_path.c_str(), 0777);
}

std::string WideTextForMessage(const std::u16string &text)
{
    // The message shows the path as the call saw it: up to its first NUL.
    size_t length = 0;
    while (length < text.size() && text[length] != 0)
        ++length;
    std::string out;
    Utf16ToUtf8(text.data(), length, true, out);
    return out;
}

namespace {

// Strict UTF-8 to UTF-16 for names the file system hands back; false on any
// byte sequence that is not UTF-8, so no name comes back altered.
bool Utf8ToUtf16(const std::string &text, std::u16string &out)
{
    out.clear();
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        size_t extra;
        uint32_t code;
        uint32_t lowest;
        if (lead < 0x80) {
            extra = 0, code = lead, lowest = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, code = lead & 0x1F, lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, code = lead & 0x0F, lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        if (extra > size - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

bool GetReplaceTargetWide(const std::u16string &path, std::u16string &target)
{
    std::string byte_path, byte_target;
    if (!BytePath(path.c_str(), byte_path) || !GetReplaceTarget(byte_path, byte_target))
        return false;
    // A link may lead to a name that is not UTF-8: such a file is written in place.
    return Utf8ToUtf16(byte_target, target);
}

FILE *CreateReplacementFileWide(const std::u16string &target, std::u16string &temp_path)
{
    std::string byte_target, byte_temp;
    if (!BytePath(target.c_str(), byte_target))
        return nullptr;
    FILE *file = CreateReplacementFile(byte_target, byte_temp);
    if (!file)
        return nullptr;
    if (!Utf8ToUtf16(byte_temp, temp_path)) {
        // Cannot happen for a name made from a 16-bit one; leave nothing behind all the same.
        fclose(file);
        unlink(byte_temp.c_str());
        errno = EILSEQ;
        return nullptr;
    }
    return file;
}

bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target)
{
    std::string byte_temp, byte_target;
    return BytePath(temp_path.c_str(), byte_temp) && BytePath(target.c_str(), byte_target) &&
           ReplaceFileAtomically(byte_temp, byte_target);
}

bool RemoveRegularFileWide(const std::u16string &path)
{
    std::string byte_path;
    return BytePath(path.c_str(), byte_path) && RemoveRegularFile(byte_path);
}

} // namespace platform

// ---- console ----

#include <stdio_ext.h>
#include <termios.h>
#include <unistd.h>

bool platform::IsTerminalInput(FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

void platform::DropTerminalInput(FILE *stream)
{
    __fpurge(stream);
    tcflush(fileno(stream), TCIFLUSH);
}
