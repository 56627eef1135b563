// POSIX side of the platform seam.
#include "platform.h"

#include "HelperFileName.h"

// ---- files and folders ----

#include "platform_posix_attributes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#endif
#include <pwd.h>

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

bool platform::TruncateFile(FILE *file, uint64_t size)
{
    // Its result does not matter: what it cannot write is dropped either way.
    fflush(file);
    return size <= static_cast<uint64_t>(INT64_MAX) && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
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

namespace {

// The longest name the folder takes (folder ends with '/', or is empty for ".").
size_t NameLimitOf(const std::string &folder)
{
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// The path of a helper file named after path's last component with suffix
// added, in path's folder; shortened where the whole name would not fit.
std::string HelperPath(const std::string &path, const std::string &suffix)
{
    const size_t start = helper_name::NameStart(path);
    const std::string folder = path.substr(0, start);
    return folder + helper_name::Fit(path.substr(start), suffix, NameLimitOf(folder));
}

// The folder that holds path, as open() takes it.
std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A folder whose files may be made but never removed or renamed (chattr +a).
bool IsAppendOnlyFolder(const std::string &folder)
{
#ifdef FS_IOC_GETFLAGS
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool append_only = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    close(fd);
    return append_only;
#else
    (void)folder;
    return false;
#endif
}

// Creates a new file named after base with marker + a number no file has yet,
// open as fd. -1 with errno set when none can be made.
int CreateExclusive(const std::string &base, const char *marker, int flags, mode_t mode, std::string &path)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string candidate =
            HelperPath(base, marker + std::to_string(getpid()) + "_" + std::to_string(counter++));
        int fd = open(candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// A stream over fd; the file is removed again when that fails.
FILE *StreamOver(int fd, const char *mode, const std::string &path)
{
    FILE *file = fdopen(fd, mode);
    if (!file) {
        int saved = errno;
        close(fd);
        unlink(path.c_str());
        errno = saved;
    }
    return file;
}

int replace_failure_for_testing = 0;
uint64_t device_shift_for_testing = 0;

// The device number of a status, as this run sees it.
uint64_t DeviceOf(const struct stat &st)
{
    return static_cast<uint64_t>(st.st_dev) + device_shift_for_testing;
}

} // namespace

void platform::SetDeviceNumberShiftForTesting(uint64_t shift)
{
    device_shift_for_testing = shift;
}

void platform::SyncFolderOf(const std::string &path)
{
    int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd); // some file systems cannot sync a folder; what was done there stands all the same
    close(fd);
}

platform::WriteRoute platform::GetWriteRoute(const std::string &path, std::string &target)
{
    target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return WriteRoute::stream;
        // A temporary made there could never be removed or renamed again.
        return IsAppendOnlyFolder(FolderOf(path)) ? WriteRoute::stream : WriteRoute::create;
    }
    struct stat pointed = st;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &pointed) != 0)
        return WriteRoute::stream;
    if (!S_ISREG(pointed.st_mode))
        return WriteRoute::stream;

    // Write the file the link leads to, so the link stays a link.
    if (S_ISLNK(st.st_mode)) {
        char *resolved = realpath(path.c_str(), nullptr);
        if (!resolved)
            return WriteRoute::stream;
        target = resolved;
        free(resolved);
    }
    // A file shared by hard links is written in place so every link sees the new
    // content; one we may not write is refused by the open there, as before.
    if (pointed.st_nlink > 1 || access(target.c_str(), W_OK) != 0 || IsAppendOnlyFolder(FolderOf(target)))
        return WriteRoute::update;
    return WriteRoute::replace;
}

namespace {

platform::ReplacementCreatedHook replacement_created_hook = nullptr;

// Gives a replacement the target's owner and group, then its mode, then its
// extended attributes: a change of owner clears the set-id bits, a change of
// mode would rewrite an ACL's mask.
bool TakeOverAccess(int fd, const std::string &target, const struct stat &st)
{
    // The replacement must belong to whom the file belonged, or its owner
    // could no longer write it; where that cannot be done it is no replacement.
    struct stat own;
    if (fstat(fd, &own) != 0 ||
        ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)) {
        errno = EPERM;
        return false;
    }
    fchmod(fd, st.st_mode & 07777);
    return platform_posix::CarryExtendedAttributes(target, fd);
}

} // namespace

FILE *platform::CreateReplacementFile(const std::string &target, std::string &temp_path)
{
    struct stat st;
    const bool target_exists = stat(target.c_str(), &st) == 0;

    // Closed to group and others until it has the target's access, so nobody
    // reads new content the target would not show them; a new file gets what
    // the umask gives, as with fopen.
    std::string candidate;
    int fd = CreateExclusive(target, ".tmp", O_WRONLY, target_exists ? 0600 : 0666, candidate);
    if (fd < 0)
        return nullptr;
    if (replacement_created_hook)
        replacement_created_hook(candidate);
    if (target_exists && !TakeOverAccess(fd, target, st)) {
        const int error = errno;
        close(fd);
        unlink(candidate.c_str());
        errno = error;
        return nullptr;
    }
    FILE *file = StreamOver(fd, "wb", candidate);
    if (file)
        temp_path = candidate;
    return file;
}

namespace {

// The folder that holds name (no trailing '/'), as lstat takes it.
std::string ParentFolderOf(const std::string &name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// Why a folder of copies cannot be in `folder` (no trailing '/'), or "": one
// that only this user or the administrator may change, else another user
// could put a link in its place.
std::string WhyNotSafeParent(const std::string &folder)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return folder + ": " + strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "the folder it is in is a link";
    if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
        ((st.st_mode & 0022) != 0 && (st.st_mode & S_ISVTX) == 0))
        return "the folder it is in may be changed by other users";
    return "";
}

// Why the file system holding path cannot keep copies, or "": one that a
// reboot empties (tmpfs, ramfs) would lose the copy with the power cut it is for.
std::string WhyNotLasting(const std::string &path)
{
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0)
        return strerror(errno);
#ifdef TMPFS_MAGIC
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
        return "it is on a file system that a reboot empties";
#endif
    return "";
}

// Why folder (ending with '/') cannot keep copies now, in words for a
// message, or "" when it can: a folder of this user's, no link at its name,
// that no one else may write, in a folder that only this user or the
// administrator may change, on a file system that a reboot does not empty. A
// folder not made yet is judged by where it would be made. folder_itself
// tells that the folder at that name is what stands in the way.
std::string WhyNotCopyFolder(const std::string &folder, bool *folder_itself = nullptr)
{
    const std::string name = folder.substr(0, folder.size() - 1);
    bool ignored = false;
    bool &itself = folder_itself ? *folder_itself : ignored;
    itself = false;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return strerror(errno);
        // Made 0700 by this user: what it would be made in decides.
        std::string at = ParentFolderOf(name);
        while (lstat(at.c_str(), &st) != 0 && errno == ENOENT && at != "/")
            at = ParentFolderOf(at);
        if (access(at.c_str(), W_OK | X_OK) != 0)
            return "no folder can be made in " + at + " (" + strerror(errno) + ")";
        const std::string why = at == ParentFolderOf(name) ? WhyNotSafeParent(at) : "";
        return why.empty() ? WhyNotLasting(at) : why;
    }
    itself = true;
    if (S_ISLNK(st.st_mode))
        return "a link is at its name";
    if (!S_ISDIR(st.st_mode))
        return "it is no folder";
    if (st.st_uid != geteuid())
        return "another user owns it";
    if ((st.st_mode & 0022) != 0)
        return "other users may write it";
    itself = false;
    const std::string why = WhyNotSafeParent(ParentFolderOf(name));
    return why.empty() ? WhyNotLasting(name) : why;
}

// True when folder (ending with '/') exists and is fit to keep copies in
// (see WhyNotCopyFolder); false with errno set otherwise.
bool IsCopyFolderOfOurs(const std::string &folder)
{
    struct stat st;
    if (lstat(folder.substr(0, folder.size() - 1).c_str(), &st) != 0)
        return false;
    if (!WhyNotCopyFolder(folder).empty()) {
        errno = EPERM;
        return false;
    }
    return true;
}

// The folders for copies that cannot lie beside their file, each ending with
// '/', in the order a new copy tries them: the user's state folder, named by
// the environment and by the passwd entry, which survives a reboot and is the
// same whatever the temporary folder is; then a folder of this user's own in
// /var/tmp, which a reboot does not empty either. A copy may lie in any of
// them, whatever the environment said when it was made.
std::vector<std::string> CopyFolders()
{
    std::vector<std::string> folders;
    auto add = [&folders](const char *base, const char *below) {
        if (!base || base[0] != '/')
            return;
        std::string folder = base;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        folder += below;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    add(getenv("XDG_STATE_HOME"), "/velmor_rdb/");
    add(getenv("HOME"), "/.local/state/velmor_rdb/");
    if (const struct passwd *entry = getpwuid(geteuid()))
        add(entry->pw_dir, "/.local/state/velmor_rdb/");
    folders.push_back("/var/tmp/velmor_rdb-" + std::to_string(geteuid()) + "/");
    return folders;
}

// Makes the copy folder and each missing folder above it, closed to others,
// where it would be fit; true when it is a folder fit for copies.
bool MakeCopyFolder(const std::string &folder)
{
    if (!WhyNotCopyFolder(folder).empty()) {
        errno = EPERM;
        return false;
    }
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        if (mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return IsCopyFolderOfOurs(folder);
}

} // namespace

void platform::GetBackupFilePaths(const std::string &target, std::vector<std::string> &places)
{
    places.assign(1, HelperPath(target, ".undo"));
    // In the shared folder the name must tell indexes of one name apart, however
    // the path to them was typed.
    std::string full = target;
    if (char *resolved = realpath(target.c_str(), nullptr)) {
        full = resolved;
        free(resolved);
    }
    const std::string name = full.substr(helper_name::NameStart(full)) + "-" +
                             helper_name::HexOf<std::string>(helper_name::HashOf(full), 16);
    for (const std::string &folder : CopyFolders())
        places.push_back(folder + helper_name::Fit(name, std::string(".undo"), NameLimitOf(folder)));
}

std::string platform::WhyNoCopyAt(const std::string &place, bool &folder_itself)
{
    return WhyNotCopyFolder(place.substr(0, helper_name::NameStart(place)), &folder_itself);
}

FILE *platform::CreateBackupFile(const std::string &path, const std::string &target, std::string &temp_path)
{
    const bool is_beside = FolderOf(path) == FolderOf(target);
    // Beside the target in a folder that never lets it go, it would stay there
    // for good; in the copy folder it is marked spent and used again.
    if (is_beside && IsAppendOnlyFolder(FolderOf(path))) {
        errno = EPERM;
        return nullptr;
    }
    if (!is_beside && !MakeCopyFolder(FolderOf(path) + "/"))
        return nullptr;
    // The copy holds the user's data: only its owner may read it, and it is
    // the target's owner's, so that their own next run can put it back. It is
    // made under a name of its own, so that a kill before it is whole leaves
    // nothing at path; where nothing can be renamed, at path itself.
    std::string made = path;
    const int fd = !is_beside && IsAppendOnlyFolder(FolderOf(path))
                       ? open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : CreateExclusive(path, ".tmp", O_RDWR | O_NOFOLLOW, 0600, made);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (is_beside && stat(target.c_str(), &st) == 0 && st.st_uid != geteuid())
        (void)!fchown(fd, st.st_uid, static_cast<gid_t>(-1)); // where it cannot, the copy stays ours
    FILE *file = StreamOver(fd, "w+b", made);
    if (file)
        temp_path = made;
    return file;
}

namespace {

// A stream for update over fd; fd is closed when that fails.
FILE *UpdateStreamOver(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "r+b");
    if (!file) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

} // namespace

FILE *platform::OpenBackupFile(const std::string &path, FILE *target)
{
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Anyone who may write the folder may make a file of that name.
    struct stat st, target_st;
    const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_uid == 0 || st.st_uid == geteuid() ||
                          (target && fstat(fileno(target), &target_st) == 0 && st.st_uid == target_st.st_uid));
    if (!trusted) {
        close(fd);
        errno = EPERM;
        return nullptr;
    }
    return UpdateStreamOver(fd);
}

FILE *platform::OpenFileToRestore(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return UpdateStreamOver(fd);
}

bool platform::GetOpenFileIdentity(FILE *file, FileIdentity &identity)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0)
        return false;
    identity.volume = DeviceOf(st);
    identity.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool platform::GetOpenFileLastingIdentity(FILE *file, LastingFileIdentity &identity)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0)
        return false;
    identity = LastingFileIdentity();
    identity.index = static_cast<uint64_t>(st.st_ino);
#ifdef STATX_BTIME
    struct statx sx;
    if (statx(fileno(file), "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
        identity.birth = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
#endif
    return true;
}

bool platform::NameLeadsToFile(const std::string &path, FILE *file)
{
    struct stat at_name, open_file;
    return lstat(path.c_str(), &at_name) == 0 && fstat(fileno(file), &open_file) == 0 &&
           at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

bool platform::RemoveFileWithIdentity(const std::string &path, const FileIdentity &identity)
{
    int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const std::string name = path.substr(helper_name::NameStart(path));
    struct stat st;
    bool removed = false;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode) || DeviceOf(st) != identity.volume ||
            static_cast<uint64_t>(st.st_ino) != identity.index)
            errno = EEXIST; // another file has the name now
        else
            removed = unlinkat(folder, name.c_str(), 0) == 0;
    }
    const int error = errno;
    if (removed)
        fsync(folder); // some file systems cannot sync a folder; the removal stands all the same
    close(folder);
    errno = error;
    return removed;
}

bool platform::IsReplacementFileName(const std::string &target, const std::string &name)
{
    std::string suffix;
    if (!helper_name::SplitNumberedSuffix(name, std::string(".tmp"), suffix))
        return false;
    const std::string path = HelperPath(target, suffix);
    return path.compare(helper_name::NameStart(path), std::string::npos, name) == 0;
}

size_t platform::NameStartOf(const std::string &path)
{
    // Byte paths are UTF-8 or another encoding whose characters hold no '/' byte.
    return helper_name::NameStart(path);
}

bool platform::ReplaceFileAtomically(const std::string &temp_path, const std::string &target, bool &only_copy)
{
    // rename(2) never takes the target away without putting the new file there.
    only_copy = false;
    return ReplaceFileAtomically(temp_path, target);
}

bool platform::ReserveFileSize(FILE *file, uint64_t old_size, uint64_t size)
{
    if (size <= old_size)
        return true;
    if (fflush(file) != 0)
        return false;
    int error = posix_fallocate(fileno(file), 0, static_cast<off_t>(size));
    if (error == 0)
        return true;
    // Nothing to reserve with on this file system: the copy still guards the file.
    if (error == EOPNOTSUPP || error == EINVAL || error == ENOSYS)
        return true;
    errno = error;
    return false;
}

bool platform::SetFileLength(FILE *file, uint64_t size)
{
    return fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

bool platform::FlushToDisk(FILE *file)
{
    return fflush(file) == 0 && fsync(fileno(file)) == 0;
}

void platform::SetReplaceFailureForTesting(int error, bool)
{
    replace_failure_for_testing = error;
}

bool platform::ReplaceFileAtomically(const std::string &temp_path, const std::string &target)
{
    if (replace_failure_for_testing != 0) {
        errno = replace_failure_for_testing;
        replace_failure_for_testing = 0;
        return false;
    }
    if (rename(temp_path.c_str(), target.c_str()) != 0)
        return false;
    SyncFolderOf(target);
    return true;
}

FILE *platform::OpenRegularFileForReading(const std::string &path)
{
    // Without O_NONBLOCK the open of a pipe would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A lock on a pipe or a device would stand for nothing.
        const int error = errno == 0 || S_ISREG(st.st_mode) ? errno : EINVAL;
        close(fd);
        errno = error;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

// Output files below a folder: every step is taken relative to an open folder,
// so nothing that changes meanwhile can lead a write elsewhere.

#include <sys/resource.h>

struct platform::OutputFolder
{
    int fd;
};

namespace {

#ifdef O_PATH
// Only searched and created in, never read: no read permission needed.
constexpr int kOutputFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kOutputFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

platform::FileIdentity IdentityOf(const struct stat &st)
{
    platform::FileIdentity identity;
    identity.volume = DeviceOf(st);
    identity.index = static_cast<uint64_t>(st.st_ino);
    return identity;
}

// After an open with O_NOFOLLOW failed: was it refused because the name is a link?
bool IsLinkIn(int folder_fd, const char *name)
{
    const int saved = errno;
    struct stat st;
    const bool link = fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = saved;
    return link;
}

// Gives an output file made anew in place of one with other links (of status
// old) the old one's access: its owner and group where this run may give
// them, then its mode without the set-id bits (the content is new), then its
// extended attributes and ACL. A group it cannot give gets no more than
// everyone had, and no ACL; an ACL it cannot carry (null: not read) is
// dropped, leaving the mode alone. So the file is never more open than the old one was.
void TakeOverOutputAccess(int fd, const struct stat &old, const platform_posix::ExtendedAttributes *attributes)
{
    struct stat own;
    if (fstat(fd, &own) != 0)
        return; // stays as made: its owner's alone
    if ((own.st_uid != old.st_uid || own.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0 &&
        own.st_gid != old.st_gid)
        (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    mode_t mode = old.st_mode & 0777;
    if (fstat(fd, &own) != 0 || own.st_gid != old.st_gid) {
        mode &= ~(070 & ~((old.st_mode & 07) << 3));
        attributes = nullptr; // its ACL's group entries would open it to the new group
    }
    if (fchmod(fd, mode) != 0)
        return;
    if (!attributes || !platform_posix::GiveExtendedAttributes(*attributes, fd))
        (void)fremovexattr(fd, "system.posix_acl_access");
}

} // namespace

bool platform::GetFileIdentity(const std::string &path, FileIdentity &identity)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    identity = IdentityOf(st);
    return true;
}

platform::OutputFolder *platform::OpenOutputFolder(const std::string &path)
{
    int fd = open(path.empty() ? "." : path.c_str(), kOutputFolderFlags);
    if (fd < 0)
        return nullptr;
    return new OutputFolder{fd};
}

platform::OutputFolder *platform::OpenOutputSubfolder(OutputFolder *parent, const std::string &name,
                                                      OutputOpen &result)
{
    result = OutputOpen::failed;
    int fd = openat(parent->fd, name.c_str(), kOutputFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        if (mkdirat(parent->fd, name.c_str(), 0777) != 0 && errno != EEXIST)
            return nullptr;
        fd = openat(parent->fd, name.c_str(), kOutputFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
        if ((errno == ELOOP || errno == ENOTDIR) && IsLinkIn(parent->fd, name.c_str()))
            result = OutputOpen::link;
        return nullptr;
    }
    result = OutputOpen::opened;
    return new OutputFolder{fd};
}

void platform::CloseOutputFolder(OutputFolder *folder)
{
    if (!folder)
        return;
    close(folder->fd);
    delete folder;
}

namespace {

// Descriptors the process has open now, where the system lists them; 0 where
// it cannot tell.
rlim_t OpenDescriptorCount()
{
    DIR *listing = opendir("/proc/self/fd");
    if (!listing)
        return 0;
    rlim_t count = 0;
    while (const dirent *entry = readdir(listing)) {
        if (entry->d_name[0] != '.')
            count++;
    }
    closedir(listing);
    return count > 0 ? count - 1 : 0; // the listing's own
}

} // namespace

size_t platform::OutputFoldersToKeep(size_t at_most)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return at_most;
    // A quarter of what is left: the containers a run keeps open count first.
    const rlim_t in_use = OpenDescriptorCount();
    const rlim_t left = in_use < limit.rlim_cur ? limit.rlim_cur - in_use : 0;
    const rlim_t share = left / 4;
    return share < 1 ? 1 : share < at_most ? static_cast<size_t>(share) : at_most;
}

FILE *platform::CreateOutputFile(OutputFolder *folder, const std::string &name, const KeepFile &keep,
                                 OutputOpen &result)
{
    result = OutputOpen::failed;
    const char *leaf = name.c_str();
    constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // A new file is the common case and needs no look at what was there.
    int fd = openat(folder->fd, leaf, kCreateNew, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Opened without emptying it, so that it can be looked at first; without
        // blocking, so that a pipe with no reader fails instead of hanging.
        fd = openat(folder->fd, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP && IsLinkIn(folder->fd, leaf))
                result = OutputOpen::link;
            return nullptr;
        }
        struct stat st;
        bool ok = fstat(fd, &st) == 0;
        if (ok) {
            if (keep && keep(IdentityOf(st))) {
                close(fd);
                result = OutputOpen::kept;
                return nullptr;
            }
            if (!S_ISREG(st.st_mode)) {
                ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
            } else if (st.st_nlink > 1) {
                // Its other names would see what we write: this name gets a
                // new file, and they keep what they hold. Until it has the
                // old one's owner and group only its owner may use it. The
                // old one is closed first, as a new file needs a descriptor.
                platform_posix::ExtendedAttributes attributes;
                const bool attributes_read = platform_posix::ReadExtendedAttributes(fd, attributes);
                close(fd);
                if (unlinkat(folder->fd, leaf, 0) != 0)
                    return nullptr;
                fd = openat(folder->fd, leaf, kCreateNew, st.st_mode & 0700);
                if (fd < 0)
                    return nullptr;
                TakeOverOutputAccess(fd, st, attributes_read ? &attributes : nullptr);
            } else {
                ok = st.st_size == 0 || ftruncate(fd, 0) == 0;
            }
        }
        if (!ok) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return nullptr;
        }
    } else if (fd < 0) {
        return nullptr;
    }
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    result = OutputOpen::opened;
    return file;
}

// ---- replacement files, seen by tests ----

void platform::SetReplacementCreatedHookForTesting(ReplacementCreatedHook hook)
{
    replacement_created_hook = hook;
}


// ---- process signals ----

#include <csignal>

void platform::IgnoreFileSizeLimitSignal()
{
    signal(SIGXFSZ, SIG_IGN);
}

// ---- file locks ----

#include <new>

// Open-file-description locks: they belong to the lock's own descriptor, so
// closing another descriptor of the file (a stream of this process) keeps
// them, and two locks of one process exclude each other as two runs do.
#ifndef F_OFD_SETLK
#error "the archive lock needs open-file-description locks (F_OFD_SETLK)"
#endif

struct platform::LockedFileObject
{
    int fd;
    platform::FileIdentity identity;
};

namespace {

// Far past the end of any file: no reader or writer of the data ever meets it.
constexpr off_t kLockStart = static_cast<off_t>(1) << 62;

struct flock LockRange(short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kLockStart;
    range.l_len = 1;
    range.l_pid = 0; // required of open-file-description locks
    return range;
}

// A link is followed only where that cannot make this run write a file the
// link's owner could not: a link of this user's or the administrator's, or
// one to a file of the link's own owner.
bool IsUntrustedLink(const struct stat &link, const struct stat &file)
{
    return S_ISLNK(link.st_mode) && link.st_uid != geteuid() && link.st_uid != 0 && link.st_uid != file.st_uid;
}

// Opens path, following a trusted link at its name only; another user's link
// to anyone else's file fails with EPERM.
int OpenThroughTrustedLink(const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP)
        return fd;
    fd = open(path.c_str(), flags);
    if (fd < 0)
        return fd;
    struct stat link, file;
    if (lstat(path.c_str(), &link) != 0 || fstat(fd, &file) != 0 || IsUntrustedLink(link, file)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Gives the new lock file the owner and group of the file it belongs with, as
// far as this run may: root all of it, others a group they are in.
void TakeOwnerOf(int fd, const std::string &owner_of)
{
    struct stat owner, made;
    if (owner_of.empty() || stat(owner_of.c_str(), &owner) != 0 || fstat(fd, &made) != 0)
        return;
    if (owner.st_uid == made.st_uid && owner.st_gid == made.st_gid)
        return;
    if (fchown(fd, owner.st_uid, owner.st_gid) != 0 && owner.st_gid != made.st_gid) {
        if (fchown(fd, static_cast<uid_t>(-1), owner.st_gid) != 0) {
            // Not ours to give: the file stays this run's.
        }
    }
}

} // namespace

bool platform::CreateLockFile(const std::string &path, const std::string &owner_of)
{
    // O_EXCL with O_NOFOLLOW: a link at the name is never followed to make its
    // target. O_NONBLOCK: a FIFO there fails instead of waiting for a reader.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        TakeOwnerOf(fd, owner_of);
        close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    // What is there stays: no O_TRUNC, no new file renamed over it. Only
    // looked at: one this run may only read is refused by its own open later.
    fd = OpenThroughTrustedLink(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
        fd = OpenThroughTrustedLink(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

platform::LockAttempt platform::TryLockFile(const std::string &path, LockedFile *lock)
{
    // For writing: an exclusive lock needs it on a network file system.
    bool shared = false;
    int fd = OpenThroughTrustedLink(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        fd = OpenThroughTrustedLink(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        shared = true;
    }
    if (fd < 0)
        return LockAttempt::failed;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
        close(fd);
        errno = error;
        return LockAttempt::failed;
    }
    struct flock range = LockRange(shared ? F_RDLCK : F_WRLCK);
    LockAttempt result = LockAttempt::taken;
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
        result = errno == EAGAIN || errno == EACCES ? LockAttempt::busy : LockAttempt::failed;
    } else if (shared) {
        // Shared locks keep only writers out. Each such holder looks for any
        // other lock after taking its own, so of two that meet, at most the
        // first goes on.
        struct flock other = LockRange(F_WRLCK);
        if (fcntl(fd, F_OFD_GETLK, &other) != 0)
            result = LockAttempt::failed;
        else if (other.l_type != F_UNLCK)
            result = LockAttempt::busy;
    }
    LockedFileObject *held = nullptr;
    if (result == LockAttempt::taken) {
        held = new (std::nothrow) LockedFileObject{fd, IdentityOf(st)};
        if (!held) {
            errno = ENOMEM;
            result = LockAttempt::failed;
        }
    }
    if (result != LockAttempt::taken) {
        error = errno;
        close(fd); // the lock, if any, goes with its descriptor
        errno = error;
        return result;
    }
    *lock = held;
    return LockAttempt::taken;
}

bool platform::IsLinkNotFollowed(const std::string &path, std::string &owner)
{
    struct stat link, file;
    if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &file) != 0 || !IsUntrustedLink(link, file))
        return false;
    const struct passwd *user = getpwuid(link.st_uid);
    owner = user && user->pw_name ? user->pw_name : std::to_string(link.st_uid);
    return true;
}

platform::FileIdentity platform::GetLockedFileIdentity(LockedFile lock)
{
    return lock ? lock->identity : FileIdentity();
}

void platform::ReleaseFileLock(LockedFile lock)
{
    if (!lock)
        return;
    struct flock range = LockRange(F_UNLCK);
    fcntl(lock->fd, F_OFD_SETLK, &range);
    close(lock->fd);
    delete lock;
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

WriteRoute GetWriteRouteWide(const std::u16string &path, std::u16string &target)
{
    std::string byte_path, byte_target;
    if (!BytePath(path.c_str(), byte_path))
        return WriteRoute::stream;
    const WriteRoute route = GetWriteRoute(byte_path, byte_target);
    // A link may lead to a name that is not UTF-8: such a file is written as it is.
    if (!Utf8ToUtf16(byte_target, target))
        return WriteRoute::stream;
    return route;
}

namespace {

// A file made by a byte-path call, with its name as a 16-bit path; a name that
// has no 16-bit form (a temporary folder that is not UTF-8) is undone.
FILE *WithWidePath(FILE *file, const std::string &byte_path, std::u16string &path)
{
    if (!file)
        return nullptr;
    if (!Utf8ToUtf16(byte_path, path)) {
        fclose(file);
        unlink(byte_path.c_str());
        errno = EILSEQ;
        return nullptr;
    }
    return file;
}

} // namespace

FILE *CreateReplacementFileWide(const std::u16string &target, std::u16string &temp_path)
{
    std::string byte_target, byte_temp;
    if (!BytePath(target.c_str(), byte_target))
        return nullptr;
    FILE *file = CreateReplacementFile(byte_target, byte_temp);
    return WithWidePath(file, byte_temp, temp_path);
}

void GetBackupFilePathsWide(const std::u16string &target, std::vector<std::u16string> &places)
{
    places.clear();
    std::string byte_target;
    if (!BytePath(target.c_str(), byte_target))
        return;
    std::vector<std::string> byte_places;
    GetBackupFilePaths(byte_target, byte_places);
    // A place whose name is no UTF-8 has no 16-bit form: it is left empty.
    for (const std::string &byte_place : byte_places) {
        places.emplace_back();
        if (!Utf8ToUtf16(byte_place, places.back()))
            places.back().clear();
    }
}

std::string WhyNoCopyAtWide(const std::u16string &place, bool &folder_itself)
{
    std::string byte_place;
    folder_itself = false;
    return BytePath(place.c_str(), byte_place) ? WhyNoCopyAt(byte_place, folder_itself) : strerror(errno);
}

FILE *CreateBackupFileWide(const std::u16string &path, const std::u16string &target, std::u16string &temp_path)
{
    std::string byte_path, byte_target, byte_temp;
    if (!BytePath(path.c_str(), byte_path) || !BytePath(target.c_str(), byte_target))
        return nullptr;
    return WithWidePath(CreateBackupFile(byte_path, byte_target, byte_temp), byte_temp, temp_path);
}

bool RenameNoReplaceWide(const std::u16string &old_path, const std::u16string &new_path)
{
    std::string byte_old, byte_new;
    return BytePath(old_path.c_str(), byte_old) && BytePath(new_path.c_str(), byte_new) &&
           RenameNoReplace(byte_old, byte_new);
}

FILE *OpenBackupFileWide(const std::u16string &path, FILE *target)
{
    std::string byte_path;
    if (!BytePath(path.c_str(), byte_path))
        return nullptr;
    return OpenBackupFile(byte_path, target);
}

FILE *OpenFileToRestoreWide(const std::u16string &path)
{
    std::string byte_path;
    if (!BytePath(path.c_str(), byte_path))
        return nullptr;
    return OpenFileToRestore(byte_path);
}

bool NameLeadsToFileWide(const std::u16string &path, FILE *file)
{
    std::string byte_path;
    return BytePath(path.c_str(), byte_path) && NameLeadsToFile(byte_path, file);
}

bool RemoveFileWithIdentityWide(const std::u16string &path, const FileIdentity &identity)
{
    std::string byte_path;
    return BytePath(path.c_str(), byte_path) && RemoveFileWithIdentity(byte_path, identity);
}

void SyncFolderOfWide(const std::u16string &path)
{
    std::string byte_path;
    if (BytePath(path.c_str(), byte_path))
        SyncFolderOf(byte_path);
}

bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target)
{
    std::string byte_temp, byte_target;
    return BytePath(temp_path.c_str(), byte_temp) && BytePath(target.c_str(), byte_target) &&
           ReplaceFileAtomically(byte_temp, byte_target);
}

bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target, bool &only_copy)
{
    only_copy = false;
    return ReplaceFileAtomicallyWide(temp_path, target);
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
