// Windows side of the platform seam, on the Win32 API and the C runtime.
// The registry lives in platform_windows_registry.cpp.
#include "platform.h"

#include "HelperFileName.h"

#include "platform_windows_api.h"
#include <knownfolders.h>
#include <shlobj.h>
#include <winver.h>

// These Win32 names are macros for their A/W forms; the seam has functions of the same names.
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo

#include <cerrno>

namespace {

// errno for the Win32 errors that the file calls give, as the runtime maps them.
int ErrnoFromWin32(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_UNABLE_TO_REMOVE_REPLACED: // the file is held open without delete sharing
        return EBUSY;
    default:
        return EINVAL;
    }
}

void SetErrnoFromLastError()
{
    errno = ErrnoFromWin32(GetLastError());
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Byte paths are in the system's code page, where in a double-byte one the
// second byte of a character may have the value of '\\' (0x5C): such a byte
// separates nothing. Calls f(i) for each byte that begins a character.
template <typename Each>
void ForEachCharacterStart(const std::string &path, Each f)
{
    const UINT code_page = GetACP();
    for (size_t i = 0; i < path.size(); i++) {
        f(i);
        if (IsDBCSLeadByteEx(code_page, static_cast<BYTE>(path[i])) && i + 1 < path.size())
            i++;
    }
}

// Where the last component of a byte path begins.
size_t NameStartInCodePage(const std::string &path)
{
    size_t start = 0;
    ForEachCharacterStart(path, [&](size_t i) {
        if (IsSeparator(path[i]))
            start = i + 1;
    });
    return start;
}

// True when the byte path ends with a separator that is a character of its own.
bool EndsWithSeparator(const std::string &path)
{
    bool ends = false;
    ForEachCharacterStart(path, [&](size_t i) { ends = i + 1 == path.size() && IsSeparator(path[i]); });
    return ends;
}

// 16-bit paths hold no such bytes.
size_t NameStartInCodePage(const std::u16string &path)
{
    return helper_name::NameStart(path);
}

template <typename Text>
Text WithBackslashes(Text path)
{
    for (auto &c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// Closes a Win32 handle on every way out.
class HandleCloser
{
public:
    explicit HandleCloser(HANDLE handle) : handle_(handle) {}
    ~HandleCloser()
    {
        if (valid())
            CloseHandle(handle_);
    }
    HandleCloser(const HandleCloser &) = delete;
    HandleCloser &operator=(const HandleCloser &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

// ---- files and folders ----

#include <cstdio>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <string>
#include <vector>

namespace {

// Opens an existing file or folder for reading its information only.
HANDLE OpenForQuery(const std::string &path, DWORD extra_flags)
{
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
}

// The full form of a path, so that no call depends on how a folder is derived
// from a bare name. GetFullPathNameA or W through full_path_name.
template <typename Path, typename FullPathName>
bool FullPathOf(const Path &path, Path &full, FullPathName full_path_name)
{
    std::vector<typename Path::value_type> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; attempt++) {
        DWORD length = full_path_name(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return false;
        if (length < buffer.size()) {
            full.assign(buffer.data(), length);
            return true;
        }
        buffer.resize(length + 1);
    }
    return false;
}

// The write route of path, given path opened with FILE_FLAG_OPEN_REPARSE_POINT
// (file is invalid when that failed) and its full form. For byte-string and
// 16-bit paths alike.
template <typename Path>
platform::WriteRoute RouteOf(const HandleCloser &file, const Path &path, const Path &full, Path &target)
{
    target = path;
    if (!file.valid()) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return platform::WriteRoute::stream;
        target = full;
        return platform::WriteRoute::create;
    }
    // Devices and folders are written as they are. Read-only files, links and
    // files with other hard links are overwritten in place: replacing would
    // change what they are (the open refuses a read-only one, as before).
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return platform::WriteRoute::stream;
    target = full;
    const DWORD in_place = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((info.dwFileAttributes & in_place) != 0 || info.nNumberOfLinks > 1)
        return platform::WriteRoute::update;
    return platform::WriteRoute::replace;
}

// A name takes at most 255 UTF-16 units on the system's file systems.
constexpr size_t kNameLimit = 255;

// Byte-string paths are in the system's code page; false for text that does not
// convert both ways unchanged.
bool CodePageToWide(const std::string &text, std::u16string &wide)
{
    wide.clear();
    if (text.empty())
        return true;
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    if (size <= 0)
        return false;
    wide.resize(static_cast<size_t>(size));
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               reinterpret_cast<wchar_t *>(&wide[0]), size) == size;
}

bool WideToCodePage(const std::u16string &wide, std::string &text)
{
    text.clear();
    if (wide.empty())
        return true;
    const wchar_t *units = reinterpret_cast<const wchar_t *>(wide.data());
    const int length = static_cast<int>(wide.size());
    // No best fit: Ł must not become L, which names another file. A UTF-8 code
    // page takes no default character, but refuses what it cannot convert.
    const bool utf8 = GetACP() == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL *lossy_out = utf8 ? nullptr : &lossy;
    int size = WideCharToMultiByte(CP_ACP, flags, units, length, nullptr, 0, nullptr, lossy_out);
    if (size <= 0 && !utf8 && GetLastError() == ERROR_INVALID_FLAGS) {
        // A code page that takes no such flag: the way back below tells.
        flags = 0;
        size = WideCharToMultiByte(CP_ACP, flags, units, length, nullptr, 0, nullptr, lossy_out);
    }
    if (size <= 0 || lossy)
        return false;
    text.resize(static_cast<size_t>(size));
    std::u16string back;
    if (WideCharToMultiByte(CP_ACP, flags, units, length, &text[0], size, nullptr, lossy_out) == size && !lossy &&
        CodePageToWide(text, back) && back == wide)
        return true;
    text.clear();
    return false;
}

// The path of a helper file named after path's last component with suffix
// added, in path's folder; shortened where the whole name would not fit.
std::u16string HelperPathOf(const std::u16string &path, const std::u16string &suffix)
{
    const size_t start = helper_name::NameStart(path);
    return path.substr(0, start) + helper_name::Fit(path.substr(start), suffix, kNameLimit);
}

// The byte-string form is worked out on the 16-bit one, since the limit counts
// UTF-16 units and both forms must give the same names.
std::string HelperPathOf(const std::string &path, const std::string &suffix)
{
    std::u16string wide_path, wide_suffix;
    std::string helper;
    if (CodePageToWide(path, wide_path) && CodePageToWide(suffix, wide_suffix) &&
        WideToCodePage(HelperPathOf(wide_path, wide_suffix), helper))
        return helper;
    return path + suffix;
}

// Creates a new file named after base with marker + a number no file has yet
// and opens it with mode. open_new (exclusive create, giving a descriptor) and
// remove are the runtime's calls for the path type.
template <typename Path, typename OpenNew, typename Remove>
FILE *CreateFileBeside(const Path &base, const char *marker, const char *mode, Path &temp_path, OpenNew open_new,
                       Remove remove)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string suffix =
            marker + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
        const Path candidate = HelperPathOf(base, helper_name::FromAscii<Path>(suffix.c_str()));
        int fd = open_new(candidate);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        FILE *file = _fdopen(fd, mode);
        if (!file) {
            int saved = errno;
            _close(fd);
            remove(candidate);
            errno = saved;
            return nullptr;
        }
        temp_path = candidate;
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

// The folder of path, opened and flushed, so that what was made, renamed or
// removed in it stays so. open_folder is CreateFileA or W with the folder's path.
template <typename Path, typename OpenFolder>
void FlushFolderOf(const Path &path, OpenFolder open_folder)
{
    const size_t start = NameStartInCodePage(path);
    Path folder = start == 0 ? helper_name::FromAscii<Path>(".") : path.substr(0, start);
    HandleCloser handle(open_folder(folder));
    if (handle.valid())
        FlushFileBuffers(handle.get()); // not every file system flushes a folder; what was done stands
}

int replace_failure_for_testing = 0;
bool move_failure_for_testing = false;

// ReplaceFile, or a move into place for a target that is not there: one that
// never was, or one that ReplaceFile took away before it failed to move the new
// file in (the new file is then the only copy, and is never removed here;
// only_copy tells so, whatever the target's name shows: gone, pending deletion
// while a reader holds it, or taken by another file meanwhile). errno tells a
// failure. replace and move make the A or W calls, remove_target takes the
// target away as a failing ReplaceFile may (for the test switch).
template <typename Replace, typename Move, typename RemoveTarget>
bool ReplaceOrMoveIntoPlace(Replace replace, Move move, RemoveTarget remove_target, bool &only_copy)
{
    only_copy = false;
    DWORD error = static_cast<DWORD>(replace_failure_for_testing);
    const bool fail_move = move_failure_for_testing;
    replace_failure_for_testing = 0;
    move_failure_for_testing = false;
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
        remove_target();
    if (error == 0) {
        if (replace())
            return true;
        error = GetLastError();
    }
    // A file held open without delete sharing: Windows says 1175, Wine says
    // 32. Either way the file itself may still be written in place.
    if (error == ERROR_SHARING_VIOLATION)
        error = ERROR_UNABLE_TO_REMOVE_REPLACED;
    only_copy = error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        if (!fail_move && move()) {
            only_copy = false;
            return true;
        }
        error = fail_move ? ERROR_ACCESS_DENIED : GetLastError();
    }
    errno = ErrnoFromWin32(error);
    return false;
}

} // namespace

bool platform::GetFileStatus(const std::string &path, FileStatus &status)
{
    // The runtime's status query refuses trailing separators, which POSIX takes
    // on a folder; they are dropped here (a root such as "C:\" keeps its own).
    std::string query = path;
    bool had_trailing = false;
    while (query.size() > 1 && EndsWithSeparator(query) && !(query.size() == 3 && query[1] == ':')) {
        query.pop_back();
        had_trailing = true;
    }
    // In a multi-byte code page asked in 16 bits: the runtime takes a last byte
    // 0x5C for a separator even where it ends a double-byte character.
    struct _stat64 st;
    std::u16string wide;
    CPINFO code_page;
    const bool multi_byte = GetCPInfo(CP_ACP, &code_page) && code_page.MaxCharSize > 1;
    const int result = multi_byte && CodePageToWide(query, wide) && !wide.empty()
                           ? _wstat64(reinterpret_cast<const wchar_t *>(wide.c_str()), &st)
                           : _stat64(query.c_str(), &st);
    if (result != 0)
        return false;
    const bool is_directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    if (had_trailing && !is_directory) {
        errno = ENOTDIR;
        return false;
    }
    status.size = static_cast<uint64_t>(st.st_size);
    status.modify_time = static_cast<int64_t>(st.st_mtime);
    status.change_time = static_cast<int64_t>(st.st_ctime); // the creation time here
    status.access_time = static_cast<int64_t>(st.st_atime);
    status.is_regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    status.is_directory = is_directory;
    return true;
}

bool platform::IsRegularFile(FILE *file)
{
    struct _stat64 st;
    return _fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool platform::IsSameFile(const std::string &path_a, const std::string &path_b)
{
    HandleCloser a(OpenForQuery(path_a, 0));
    HandleCloser b(OpenForQuery(path_b, 0));
    BY_HANDLE_FILE_INFORMATION info_a, info_b;
    if (!a.valid() || !b.valid() || !GetFileInformationByHandle(a.get(), &info_a) ||
        !GetFileInformationByHandle(b.get(), &info_b))
        return false;
    return info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
           info_a.nFileIndexHigh == info_b.nFileIndexHigh && info_a.nFileIndexLow == info_b.nFileIndexLow;
}

bool platform::TruncateFile(FILE *file, uint64_t size)
{
    // Its result does not matter: what it cannot write is dropped either way.
    fflush(file);
    return size <= static_cast<uint64_t>(INT64_MAX) && _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

bool platform::MakeDirectory(const std::string &path)
{
    return _mkdir(path.c_str()) == 0;
}

bool platform::RemoveRegularFile(const std::string &path)
{
    // The runtime refuses folders here (EACCES), as it should.
    return _unlink(path.c_str()) == 0;
}

bool platform::RemoveEmptyDirectory(const std::string &path)
{
    return _rmdir(path.c_str()) == 0;
}

bool platform::DeleteDirectoryTree(const std::string &path, bool show_ui, bool allow_undo, bool confirm)
{
    // The shell wants a full path with '\\' separators and no trailing one; the
    // list of paths ends with two zero bytes.
    std::string folder = WithBackslashes(path);
    while (folder.size() > 1 && EndsWithSeparator(folder) && !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(folder.c_str(), sizeof(full), full, nullptr);
    if (length == 0 || length >= sizeof(full)) {
        SetErrnoFromLastError();
        return false;
    }
    std::string from(full, length);
    from.push_back('\0'); // the string's own terminator is the second one

    SHFILEOPSTRUCTA operation = {};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = nullptr;
    FILEOP_FLAGS flags = 0;
    if (!show_ui)
        flags |= FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    if (allow_undo)
        flags |= FOF_ALLOWUNDO;
    if (!confirm)
        flags |= FOF_NOCONFIRMATION;
    operation.fFlags = flags;
    // A delete the user cancelled in a dialog also returns 0: it deleted nothing.
    return SHFileOperationA(&operation) == 0 && !operation.fAnyOperationsAborted;
}

bool platform::RenameNoReplace(const std::string &old_path, const std::string &new_path)
{
    // Without MOVEFILE_REPLACE_EXISTING the system never replaces new_path.
    if (MoveFileExA(old_path.c_str(), new_path.c_str(), 0))
        return true;
    SetErrnoFromLastError();
    return false;
}

platform::WriteRoute platform::GetWriteRoute(const std::string &path, std::string &target)
{
    std::string full;
    if (!FullPathOf(path, full, [](const char *p, DWORD n, char *b) { return GetFullPathNameA(p, n, b, nullptr); }))
        full = path;
    HandleCloser file(OpenForQuery(path, FILE_FLAG_OPEN_REPARSE_POINT));
    return RouteOf(file, path, full, target);
}

namespace {

int OpenNewNarrow(const std::string &candidate, int access)
{
    return _open(candidate.c_str(), access | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void RemoveNarrow(const std::string &candidate)
{
    _unlink(candidate.c_str());
}

} // namespace

FILE *platform::CreateReplacementFile(const std::string &target, std::string &temp_path)
{
    return CreateFileBeside(
        target, ".tmp", "wb", temp_path, [](const std::string &c) { return OpenNewNarrow(c, _O_WRONLY); },
        RemoveNarrow);
}

void platform::GetBackupFilePaths(const std::string &target, std::vector<std::string> &places)
{
    std::u16string wide_target;
    std::vector<std::u16string> wide_places;
    places.clear();
    if (CodePageToWide(target, wide_target))
        GetBackupFilePathsWide(wide_target, wide_places);
    // A name the code page cannot carry over: that place is left empty; beside
    // the target it is named by bytes.
    for (const std::u16string &wide_place : wide_places) {
        places.emplace_back();
        if (!WideToCodePage(wide_place, places.back()))
            places.back().clear();
    }
    if (places.empty())
        places.emplace_back();
    if (places[0].empty())
        places[0] = target + ".undo";
}

std::string platform::WhyNoCopyAt(const std::string &place, bool &folder_itself)
{
    std::u16string wide_place;
    folder_itself = false;
    return CodePageToWide(place, wide_place) ? WhyNoCopyAtWide(wide_place, folder_itself) : strerror(EINVAL);
}

FILE *platform::CreateBackupFile(const std::string &path, const std::string &target, std::string &temp_path)
{
    std::u16string wide_path, wide_target, wide_temp;
    if (!CodePageToWide(path, wide_path) || !CodePageToWide(target, wide_target)) {
        errno = EINVAL;
        return nullptr;
    }
    FILE *file = CreateBackupFileWide(wide_path, wide_target, wide_temp);
    if (file && !WideToCodePage(wide_temp, temp_path)) {
        // Named after path, whose characters the code page carries: never here.
        fclose(file);
        RemoveRegularFileWide(wide_temp);
        errno = EINVAL;
        return nullptr;
    }
    return file;
}

FILE *platform::OpenBackupFile(const std::string &path, FILE *target)
{
    std::u16string wide_path;
    if (!CodePageToWide(path, wide_path)) {
        errno = ENOENT;
        return nullptr;
    }
    return OpenBackupFileWide(wide_path, target);
}

FILE *platform::OpenFileToRestore(const std::string &path)
{
    std::u16string wide_path;
    if (!CodePageToWide(path, wide_path)) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenFileToRestoreWide(wide_path);
}

bool platform::GetOpenFileIdentity(FILE *file, FileIdentity &identity)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        SetErrnoFromLastError();
        return false;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool platform::GetOpenFileLastingIdentity(FILE *file, LastingFileIdentity &identity)
{
    // The volume serial number and the file index stay across reboots and remounts.
    FileIdentity open_identity;
    if (!GetOpenFileIdentity(file, open_identity))
        return false;
    identity = LastingFileIdentity();
    identity.volume = open_identity.volume;
    identity.index = open_identity.index;
    return true;
}

void platform::SetDeviceNumberShiftForTesting(uint64_t)
{
    // No device numbers here.
}

bool platform::NameLeadsToFile(const std::string &path, FILE *file)
{
    std::u16string wide_path;
    return CodePageToWide(path, wide_path) && NameLeadsToFileWide(wide_path, file);
}

bool platform::RemoveFileWithIdentity(const std::string &path, const FileIdentity &identity)
{
    std::u16string wide_path;
    if (!CodePageToWide(path, wide_path)) {
        errno = EINVAL;
        return false;
    }
    return RemoveFileWithIdentityWide(wide_path, identity);
}

bool platform::IsReplacementFileName(const std::string &target, const std::string &name)
{
    std::string suffix;
    if (!helper_name::SplitNumberedSuffix(name, std::string(".tmp"), suffix))
        return false;
    const std::string path = HelperPathOf(target, suffix);
    return path.compare(NameStartInCodePage(path), std::string::npos, name) == 0;
}

size_t platform::NameStartOf(const std::string &path)
{
    return NameStartInCodePage(path);
}

void platform::SyncFolderOf(const std::string &path)
{
    FlushFolderOf(path, [](const std::string &folder) {
        return CreateFileA(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    });
}

void platform::SetReplaceFailureForTesting(int error, bool fail_move)
{
    replace_failure_for_testing = error;
    move_failure_for_testing = fail_move;
}

bool platform::ReserveFileSize(FILE *file, uint64_t old_size, uint64_t size)
{
    // Setting the end of file first has the system find the room for it.
    return size <= old_size || SetFileLength(file, size);
}

bool platform::SetFileLength(FILE *file, uint64_t size)
{
    if (fflush(file) != 0)
        return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile = end;
    if (handle == INVALID_HANDLE_VALUE ||
        !SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof(info))) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

bool platform::FlushToDisk(FILE *file)
{
    return fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

bool platform::ReplaceFileAtomically(const std::string &temp_path, const std::string &target)
{
    // ReplaceFile keeps the target's attributes, security and creation time;
    // a target that does not exist yet is simply moved into place. Not every
    // implementation of it takes '/' separators, so it gets '\\'.
    bool only_copy = false;
    return ReplaceFileAtomically(temp_path, target, only_copy);
}

bool platform::ReplaceFileAtomically(const std::string &temp_path, const std::string &target, bool &only_copy)
{
    const std::string system_target = WithBackslashes(target);
    const std::string system_temp = WithBackslashes(temp_path);
    return ReplaceOrMoveIntoPlace(
        [&] {
            return ReplaceFileA(system_target.c_str(), system_temp.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
        },
        [&] {
            return MoveFileExA(system_temp.c_str(), system_target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        [&] { DeleteFileA(system_target.c_str()); }, only_copy);
}

FILE *platform::OpenRegularFileForReading(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file && !IsRegularFile(file)) {
        fclose(file);
        errno = EINVAL;
        return nullptr;
    }
    return file;
}

// Output files below a folder. A folder's attributes are looked at once, when
// it is first opened; files are opened as what the name itself is
// (FILE_FLAG_OPEN_REPARSE_POINT), so a link is seen and never followed.

struct platform::OutputFolder
{
    std::string path; // ends with '\\'
};

namespace {

platform::FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    platform::FileIdentity identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

constexpr DWORD kOutputShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What to do with an existing output file.
enum class ExistingOutput
{
    write,   // emptied, ready for writing
    replace, // other hard links: its name gets a new file
    refuse,  // result or errno tells why
};

// What the new file made for a name with other links takes from the old one:
// its attributes that say nothing of the content, and its owner, group and
// DACL, so that it is no more open than the old one was.
struct OldOutputAccess
{
    DWORD attributes = 0;
    std::vector<BYTE> security; // self-relative; empty when it could not be read
};

void ReadOldOutputAccess(HANDLE file, const BY_HANDLE_FILE_INFORMATION &info, OldOutputAccess &old)
{
    old.attributes =
        info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetKernelObjectSecurity(file, what, nullptr, 0, &needed);
    if (needed == 0)
        return;
    old.security.resize(needed);
    if (!GetKernelObjectSecurity(file, what, old.security.data(), needed, &needed))
        old.security.clear();
}

// Creates the file at path anew with the old one's DACL (closed to what the
// folder hands down where the old one was) and attributes, then gives it the
// old owner and group where this run may.
HANDLE CreateOutputLike(const std::string &path, OldOutputAccess &old)
{
    PSECURITY_DESCRIPTOR old_security = old.security.empty() ? nullptr : old.security.data();
    SECURITY_DESCRIPTOR dacl_only;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (old_security && GetSecurityDescriptorDacl(old_security, &present, &dacl, &defaulted) && present &&
        GetSecurityDescriptorControl(old_security, &control, &revision) &&
        InitializeSecurityDescriptor(&dacl_only, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&dacl_only, TRUE, dacl, FALSE)) {
        if (control & SE_DACL_PROTECTED)
            SetSecurityDescriptorControl(&dacl_only, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes.lpSecurityDescriptor = &dacl_only;
    }
    const DWORD flags = (old.attributes ? old.attributes : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_OWNER, kOutputShare, &attributes, CREATE_NEW,
                              flags, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileA(path.c_str(), GENERIC_WRITE, kOutputShare, &attributes, CREATE_NEW, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE && old_security) {
        const DWORD error = GetLastError();
        SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, old_security);
        SetLastError(error);
    }
    return file;
}

// An existing output file, opened as what its name is: refuses a link or a file
// to keep (result tells which; errno is set for other failures), else empties
// it unless other names share it (old then tells what the new file takes).
ExistingOutput PrepareExistingOutput(HANDLE file, const platform::KeepFile &keep, platform::OutputOpen &result,
                                     OldOutputAccess &old)
{
    if (GetFileType(file) != FILE_TYPE_DISK)
        return ExistingOutput::write; // a device: nothing to empty
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        SetErrnoFromLastError();
        return ExistingOutput::refuse;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        result = platform::OutputOpen::link;
        return ExistingOutput::refuse;
    }
    if (keep && keep(IdentityOf(info))) {
        result = platform::OutputOpen::kept;
        return ExistingOutput::refuse;
    }
    if (info.nNumberOfLinks > 1) {
        ReadOldOutputAccess(file, info, old);
        return ExistingOutput::replace;
    }
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        SetErrnoFromLastError();
        return ExistingOutput::refuse;
    }
    return ExistingOutput::write;
}

} // namespace

bool platform::GetFileIdentity(const std::string &path, FileIdentity &identity)
{
    HandleCloser file(OpenForQuery(path, 0));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) {
        SetErrnoFromLastError();
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

platform::OutputFolder *platform::OpenOutputFolder(const std::string &path)
{
    std::string folder = WithBackslashes(path.empty() ? std::string(".") : path);
    FileStatus status;
    if (!GetFileStatus(folder, status))
        return nullptr;
    if (!status.is_directory) {
        errno = ENOTDIR;
        return nullptr;
    }
    if (!EndsWithSeparator(folder))
        folder += '\\';
    return new OutputFolder{folder};
}

platform::OutputFolder *platform::OpenOutputSubfolder(OutputFolder *parent, const std::string &name,
                                                      OutputOpen &result)
{
    result = OutputOpen::failed;
    const std::string path = parent->path + name;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            errno = ErrnoFromWin32(error);
            return nullptr;
        }
        if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            SetErrnoFromLastError();
            return nullptr;
        }
        attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            SetErrnoFromLastError();
            return nullptr;
        }
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        result = OutputOpen::link;
        return nullptr;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return nullptr;
    }
    result = OutputOpen::opened;
    return new OutputFolder{path + '\\'};
}

void platform::CloseOutputFolder(OutputFolder *folder)
{
    delete folder;
}

size_t platform::OutputFoldersToKeep(size_t at_most)
{
    // An open output folder is its path alone here.
    return at_most;
}

FILE *platform::CreateOutputFile(OutputFolder *folder, const std::string &name, const KeepFile &keep,
                                 OutputOpen &result)
{
    result = OutputOpen::failed;
    const std::string path = folder->path + name;
    auto create_new = [&path] {
        return CreateFileA(path.c_str(), GENERIC_WRITE, kOutputShare, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE handle = create_new();
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        // Opened without emptying it, so that it can be looked at first.
        handle = CreateFileA(path.c_str(), GENERIC_WRITE, kOutputShare, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        OldOutputAccess old;
        const ExistingOutput existing =
            handle == INVALID_HANDLE_VALUE ? ExistingOutput::write : PrepareExistingOutput(handle, keep, result, old);
        if (existing != ExistingOutput::write) {
            const int saved = errno;
            CloseHandle(handle);
            errno = saved;
            if (existing == ExistingOutput::refuse)
                return nullptr;
            // Its other names keep what they hold; this one gets a new file.
            if (!DeleteFileA(path.c_str())) {
                SetErrnoFromLastError();
                return nullptr;
            }
            handle = CreateOutputLike(path, old);
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        _close(fd);
        errno = saved;
        return nullptr;
    }
    result = OutputOpen::opened;
    return file;
}

// ---- replacement files, seen by tests ----

void platform::SetReplacementCreatedHookForTesting(ReplacementCreatedHook)
{
    // ReplaceFile carries the target's security at the swap: a replacement is
    // never given it afterwards, so there is no moment for the hook.
}


// ---- process signals ----

void platform::IgnoreFileSizeLimitSignal()
{
}

// ---- file locks ----

#include <new>

struct platform::LockedFileObject
{
    HANDLE handle;
    platform::FileIdentity identity;
};

namespace {

// Windows locks are mandatory: a range over the data would bar other runs'
// reads of it. This one lies far past the end of any file.
constexpr DWORD kLockOffsetHigh = 0x40000000; // 2^62
constexpr DWORD kLockLength = 1;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

bool platform::CreateLockFile(const std::string &path, const std::string &)
{
    // CREATE_NEW on the name itself: a reparse point there is never followed
    // to make its target. The new file's owner is this run's: giving it
    // another takes a privilege a run does not have, and the folder's
    // inherited access applies to it as to the index.
    HandleCloser made(CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (made.valid())
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        errno = ErrnoFromWin32(error);
        return false;
    }
    // OPEN_EXISTING neither empties nor replaces the file that is there. Only
    // looked at: a read-only one is refused by its own open later.
    HANDLE opened = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        opened = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    HandleCloser file(opened);
    if (!file.valid()) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

bool platform::IsLinkNotFollowed(const std::string &, std::string &)
{
    return false;
}

platform::LockAttempt platform::TryLockFile(const std::string &path, LockedFile *lock)
{
    // Shared every way, so the lock's own handle keeps no other open out.
    // Read access is all LockFileEx needs, locally and on a share; write
    // access would keep out every open that does not share writing, and
    // fail on a read-only file.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return LockAttempt::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        SetErrnoFromLastError();
        CloseHandle(handle);
        return LockAttempt::failed;
    }
    OVERLAPPED range = {};
    range.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockLength, 0, &range)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION)
            return LockAttempt::busy;
        errno = ErrnoFromWin32(error);
        return LockAttempt::failed;
    }
    LockedFileObject *held = new (std::nothrow) LockedFileObject{handle, IdentityOf(info)};
    if (!held) {
        UnlockFileEx(handle, 0, kLockLength, 0, &range);
        CloseHandle(handle);
        errno = ENOMEM;
        return LockAttempt::failed;
    }
    *lock = held;
    return LockAttempt::taken;
}

platform::FileIdentity platform::GetLockedFileIdentity(LockedFile lock)
{
    return lock ? lock->identity : FileIdentity();
}

void platform::ReleaseFileLock(LockedFile lock)
{
    if (!lock)
        return;
    // Unlocked before the close: a lock left to the close may outlive it a while.
    OVERLAPPED range = {};
    range.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(lock->handle, 0, kLockLength, 0, &range);
    CloseHandle(lock->handle);
    delete lock;
}

// ---- directory enumeration ----

#include <memory>

namespace platform {

struct DirListing
{
    HANDLE handle;
    WIN32_FIND_DATAA data;
    bool first_pending; // FindFirstFileExA has already given one entry
};

DirListing *OpenDirListing(const std::string &folder, uint32_t &error)
{
    std::string pattern = WithBackslashes(folder);
    if (!pattern.empty() && !EndsWithSeparator(pattern))
        pattern += '\\';
    pattern += '*';

    std::unique_ptr<DirListing> listing(new DirListing{});
    listing->handle = FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &listing->data, FindExSearchNameMatch,
                                       nullptr, 0);
    if (listing->handle == INVALID_HANDLE_VALUE) {
        error = static_cast<uint32_t>(GetLastError());
        return nullptr;
    }
    listing->first_pending = true;
    return listing.release();
}

bool ReadDirListing(DirListing *listing, std::string &name, bool &is_dir, bool &is_link)
{
    if (listing->first_pending)
        listing->first_pending = false;
    else if (!FindNextFileA(listing->handle, &listing->data))
        return false; // the end, or a failure that ends the listing all the same
    name = listing->data.cFileName;
    const DWORD attributes = listing->data.dwFileAttributes;
    // A symbolic link or junction to a folder carries the folder bit too.
    const DWORD tag = listing->data.dwReserved0;
    is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
              (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
    is_dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

void CloseDirListing(DirListing *listing)
{
    if (!listing)
        return;
    FindClose(listing->handle);
    delete listing;
}

} // namespace platform

// ---- random source ----

#include "RandomTestBytes.h"

#include <wincrypt.h>

namespace platform {

namespace {
RandomSourceFailure random_source_failure = RandomSourceFailure::none;
platform_random::FixedBytes fixed_random_bytes;

// The handle is the provider context itself, never 0 once acquired.
HCRYPTPROV ProviderOf(RandomSource source)
{
    return reinterpret_cast<HCRYPTPROV>(source);
}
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
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return false;
    *source = reinterpret_cast<RandomSource>(provider);
    return true;
}

bool DrawRandom(RandomSource source, void *buffer, uint32_t count)
{
    if (!source || random_source_failure == RandomSourceFailure::draw)
        return false;
    BYTE *out = static_cast<BYTE *>(buffer);
    const size_t fixed = fixed_random_bytes.Take(out, count);
    if (fixed == count)
        return true;
    return CryptGenRandom(ProviderOf(source), static_cast<DWORD>(count - fixed), out + fixed) != 0;
}

void ReleaseRandomSource(RandomSource source)
{
    if (source)
        CryptReleaseContext(ProviderOf(source), 0);
}

} // namespace platform

// ---- temporary folder ----

#include <vector>

namespace platform {

bool GetTempFolder(std::string &folder)
{
    // Asked in 16 bits: the byte form of the call gives the nearest name the
    // code page has for one it cannot carry, which is another folder.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        // Longer than a classic path: ask again with the room it named.
        buffer.resize(length);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length >= buffer.size())
        return false;
    return WideToCodePage(std::u16string(reinterpret_cast<const char16_t *>(buffer.data()), length), folder);
}

bool FormTempFileName(const std::string &folder, const std::string &prefix, uint32_t unique,
                      std::string &name)
{
    char buffer[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), prefix.c_str(), unique, buffer) == 0)
        return false;
    name = buffer;
    return true;
}

} // namespace platform

// ---- per-user data ----

std::string platform::WithSystemSeparators(const std::string &path)
{
    return WithBackslashes(path);
}

// ---- registry ----

// The real registry: platform_windows_registry.cpp.


// ---- processes ----

#include "platform_windows_argv.h"

#include <cstdlib>
#include <cstring>

namespace platform {

using platform_windows::QuoteForArgv;

std::string QuoteCommandArgument(const std::string &argument)
{
    // The interpreter acts on these even inside quotes (%, !) or once a quote
    // inside the argument has ended its quoted span; a caret before each, the
    // quotes included, makes it take every one literally and drop the carets.
    const std::string argv_quoted = QuoteForArgv(argument);
    std::string escaped;
    for (char c : argv_quoted) {
        if (strchr("()%!^\"<>&|", c) != nullptr)
            escaped += '^';
        escaped += c;
    }
    return escaped;
}

int RunCommandLine(const std::string &command_line)
{
    // "cmd /c" drops the first and the last quote of a line that begins with
    // one; quotes around the whole line make that drop what we added.
    return system(("\"" + command_line + "\"").c_str());
}

int RunProcess(const std::string &program, const std::vector<std::string> &arguments, bool wait)
{
    std::string command_line = program;
    for (const std::string &argument : arguments)
        command_line += " " + QuoteForArgv(argument);
    std::vector<char> writable(command_line.begin(), command_line.end());
    writable.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process))
        return -1;
    HandleCloser process_handle(process.hProcess);
    HandleCloser thread_handle(process.hThread);
    if (!wait)
        return 0;

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        return -1;
    return static_cast<int>(code);
}

} // namespace platform

// ---- executable version ----

namespace platform {

uint32_t GetFileVersionInfoSize(const std::string &path)
{
    return GetFileVersionInfoSizeA(path.c_str(), nullptr);
}

bool GetFileVersionInfo(const std::string &path, uint32_t size, void *block)
{
    return GetFileVersionInfoA(path.c_str(), 0, size, block) != 0;
}

bool QueryRootVersionValue(const void *block, uint32_t, const void **value, uint32_t *length)
{
    void *found = nullptr;
    UINT found_length = 0;
    if (!VerQueryValueA(block, "\\", &found, &found_length))
        return false;
    *value = found;
    *length = found_length;
    return true;
}

} // namespace platform

// ---- 16-bit paths ----

// Every 16-bit unit goes to the system as it is, lone surrogates too: Windows
// file systems take such names.

namespace platform {

namespace {

const wchar_t *AsWide(const char16_t *text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are 16-bit");
    return reinterpret_cast<const wchar_t *>(text);
}

} // namespace

FILE *OpenFileWide(const char16_t *path, const char16_t *mode)
{
    return _wfopen(AsWide(path), AsWide(mode));
}

int MakeFolderWide(const char16_t *path)
{
    return _wmkdir(AsWide(path));
}

std::string WideTextForMessage(const std::u16string &text)
{
    // As the byte-string paths of the same messages: in the system's code page,
    // with its default character for what the code page cannot show.
    size_t length = 0;
    while (length < text.size() && text[length] != 0)
        ++length;
    if (length == 0)
        return std::string();
    const int wide_length = static_cast<int>(length);
    int size = WideCharToMultiByte(CP_ACP, 0, AsWide(text.c_str()), wide_length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, AsWide(text.c_str()), wide_length, &out[0], size, nullptr, nullptr);
    return out;
}

WriteRoute GetWriteRouteWide(const std::u16string &path, std::u16string &target)
{
    target = path;
    std::u16string full;
    if (!FullPathOf(path, full, [](const char16_t *p, DWORD n, char16_t *b) {
            return GetFullPathNameW(AsWide(p), n, reinterpret_cast<wchar_t *>(b), nullptr);
        }))
        full = path;
    HandleCloser file(CreateFileW(AsWide(path.c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    return RouteOf(file, path, full, target);
}

namespace {

int OpenNewWide(const std::u16string &candidate, int access)
{
    return _wopen(AsWide(candidate.c_str()), access | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

void RemoveWide(const std::u16string &candidate)
{
    _wunlink(AsWide(candidate.c_str()));
}

// A new file for reading and writing that may be renamed while it is open.
int OpenNewRenamableWide(const std::u16string &candidate)
{
    HANDLE handle = CreateFileW(AsWide(candidate.c_str()), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        const int saved = errno;
        CloseHandle(handle);
        DeleteFileW(AsWide(candidate.c_str()));
        errno = saved;
    }
    return fd;
}

} // namespace

FILE *CreateReplacementFileWide(const std::u16string &target, std::u16string &temp_path)
{
    return CreateFileBeside(
        target, ".tmp", "wb", temp_path, [](const std::u16string &c) { return OpenNewWide(c, _O_WRONLY); },
        RemoveWide);
}

namespace {

// The target's full path as the system keeps it (the case of its names as they
// are on disk), so that every way of writing the path gives the same copy name.
std::u16string CanonicalPathOf(const std::u16string &target)
{
    HandleCloser file(CreateFileW(AsWide(target.c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.valid()) {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (int attempt = 0; attempt < 2; attempt++) {
            const DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                                           static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
            if (length == 0)
                break;
            if (length < buffer.size())
                return std::u16string(reinterpret_cast<const char16_t *>(buffer.data()), length);
            buffer.resize(length + 1);
        }
    }
    return target;
}

} // namespace

namespace {

// A folder's path with the folder for copies below it, with a trailing separator.
std::u16string CopyFolderBelow(std::u16string folder)
{
    if (folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    return folder + u"velmor_rdb\\";
}

// The user's folder for copies that cannot lie beside their file, with a
// trailing separator: below the local application data folder that the system
// keeps for the user, never one an environment variable names, so that every
// run finds the copies every other run made, whatever its environment.
std::vector<std::u16string> CopyFoldersWide()
{
    std::vector<std::u16string> folders;
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &known)) && known &&
        *known)
        folders.push_back(CopyFolderBelow(reinterpret_cast<const char16_t *>(known)));
    CoTaskMemFree(known);
    return folders;
}

// The identity of an open handle.
bool IdentityOfHandle(HANDLE handle, platform::FileIdentity &identity, DWORD *attributes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity = IdentityOf(info);
    if (attributes)
        *attributes = info.dwFileAttributes;
    return true;
}

// A stream for update over a handle opened as what the name itself is;
// anything but a plain file is refused with `refusal`.
FILE *UpdateStreamOverHandle(HANDLE handle, int refusal)
{
    platform::FileIdentity ignored;
    DWORD attributes = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return nullptr;
    }
    if (!IdentityOfHandle(handle, ignored, &attributes) || GetFileType(handle) != FILE_TYPE_DISK ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        errno = refusal;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(fd, "r+b");
    if (!file) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
    return file;
}

HANDLE OpenNameItself(const std::u16string &path, DWORD access)
{
    return CreateFileW(AsWide(path.c_str()), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

void GetBackupFilePathsWide(const std::u16string &target, std::vector<std::u16string> &places)
{
    places.assign(1, HelperPathOf(target, u".undo"));
    const std::vector<std::u16string> folders = CopyFoldersWide();
    if (folders.empty())
        return;
    // In the shared folder the name must tell indexes of one name apart, however
    // the path to them was typed.
    const std::u16string full = CanonicalPathOf(target);
    const std::u16string name = full.substr(helper_name::NameStart(full)) + u"-" +
                                helper_name::HexOf<std::u16string>(helper_name::HashOf(full), 16);
    for (const std::u16string &folder : folders)
        places.push_back(folder + helper_name::Fit(name, std::u16string(u".undo"), kNameLimit));
}

std::string WhyNoCopyAtWide(const std::u16string &place, bool &folder_itself)
{
    // The user's own profile folder, which no other user may change: what may
    // stand in the way is what lies at the name of the folder for copies, or,
    // where that is missing, a file where a folder above it is to be made.
    folder_itself = false;
    auto without_separator = [](std::u16string path) {
        while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/') && path[path.size() - 2] != u':')
            path.pop_back();
        return path;
    };
    const std::u16string folder = without_separator(place.substr(0, helper_name::NameStart(place)));
    DWORD attributes = GetFileAttributesW(AsWide(folder.c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return strerror(ErrnoFromWin32(error));
        // Made with the copy: the nearest folder above that is there must be one.
        std::u16string at = folder;
        while (attributes == INVALID_FILE_ATTRIBUTES &&
               (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            const size_t start = helper_name::NameStart(at);
            if (start == 0)
                return "";
            const std::u16string above = without_separator(at.substr(0, start));
            if (above == at)
                break; // a root that is not there, such as a drive that is missing
            at = above;
            attributes = GetFileAttributesW(AsWide(at.c_str()));
            error = GetLastError();
        }
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return "no folder can be made in " + WideTextForMessage(at) + " (" + strerror(ErrnoFromWin32(error)) + ")";
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return "no folder can be made in " + WideTextForMessage(at) + " (" + strerror(ENOTDIR) + ")";
        return "";
    }
    folder_itself = true;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "a link is at its name";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "it is no folder";
    folder_itself = false;
    return "";
}

FILE *CreateBackupFileWide(const std::u16string &path, const std::u16string &target, std::u16string &temp_path)
{
    // The user's folder for copies is made first where the copy goes there.
    const size_t start = helper_name::NameStart(path);
    if (path.substr(0, start) != target.substr(0, helper_name::NameStart(target))) {
        const std::u16string folder = path.substr(0, start);
        for (size_t at = 0; at < folder.size(); at++) {
            if ((folder[at] == u'\\' || folder[at] == u'/') && at > 0 && folder[at - 1] != u':') {
                const std::u16string part = folder.substr(0, at);
                if (!part.empty() && part.back() != u'\\')
                    _wmkdir(AsWide(part.c_str()));
            }
        }
    }
    // Under a name of its own until it is whole, then renamed to path.
    return CreateFileBeside(path, ".tmp", "w+b", temp_path, OpenNewRenamableWide, RemoveWide);
}

bool RenameNoReplaceWide(const std::u16string &old_path, const std::u16string &new_path)
{
    // Without MOVEFILE_REPLACE_EXISTING the system never replaces new_path.
    if (MoveFileExW(AsWide(old_path.c_str()), AsWide(new_path.c_str()), 0))
        return true;
    SetErrnoFromLastError();
    return false;
}

FILE *OpenBackupFileWide(const std::u16string &path, FILE *)
{
    // Files made here are the user's own, in a folder of their own.
    return UpdateStreamOverHandle(OpenNameItself(path, GENERIC_READ | GENERIC_WRITE), EPERM);
}

FILE *OpenFileToRestoreWide(const std::u16string &path)
{
    return UpdateStreamOverHandle(OpenNameItself(path, GENERIC_READ | GENERIC_WRITE), EINVAL);
}

bool NameLeadsToFileWide(const std::u16string &path, FILE *file)
{
    HandleCloser at_name(OpenNameItself(path, 0));
    platform::FileIdentity named, open_file;
    return at_name.valid() && IdentityOfHandle(at_name.get(), named, nullptr) &&
           GetOpenFileIdentity(file, open_file) && named == open_file;
}

bool RemoveFileWithIdentityWide(const std::u16string &path, const FileIdentity &identity)
{
    HandleCloser file(OpenNameItself(path, DELETE | FILE_READ_ATTRIBUTES));
    if (!file.valid()) {
        SetErrnoFromLastError();
        return false;
    }
    platform::FileIdentity named;
    DWORD attributes = 0;
    if (!IdentityOfHandle(file.get(), named, &attributes) || !(named == identity) ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        errno = EEXIST;
        return false;
    }
    // Removes the very file that was looked at, whatever its name leads to meanwhile.
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
        SetErrnoFromLastError();
        return false;
    }
    SyncFolderOfWide(path);
    return true;
}

void SyncFolderOfWide(const std::u16string &path)
{
    FlushFolderOf(path, [](const std::u16string &folder) {
        return CreateFileW(AsWide(folder.c_str()), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    });
}

bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target)
{
    bool only_copy = false;
    return ReplaceFileAtomicallyWide(temp_path, target, only_copy);
}

bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target, bool &only_copy)
{
    const std::u16string system_target = WithBackslashes(target);
    const std::u16string system_temp = WithBackslashes(temp_path);
    return ReplaceOrMoveIntoPlace(
        [&] {
            return ReplaceFileW(AsWide(system_target.c_str()), AsWide(system_temp.c_str()), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
        },
        [&] {
            return MoveFileExW(AsWide(system_temp.c_str()), AsWide(system_target.c_str()),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        [&] { DeleteFileW(AsWide(system_target.c_str())); }, only_copy);
}

bool RemoveRegularFileWide(const std::u16string &path)
{
    return _wunlink(AsWide(path.c_str())) == 0;
}

} // namespace platform

// ---- console ----

bool platform::IsTerminalInput(FILE *stream)
{
    // _isatty is true for any character device (NUL too): ask for a console.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode) != 0;
}

void platform::DropTerminalInput(FILE *stream)
{
    // The Windows runtime empties an input stream's buffer on fflush.
    fflush(stream);
    FlushConsoleInputBuffer(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}
