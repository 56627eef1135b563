/*
 * Implements the byte-string-path file helpers on top of a platform layer: status queries,
 * whole-file and ranged reads, removals, copies and writes. Reads go through OpenForReading, which
 * refuses anything that is not a regular file, both before and after fopen. After that,
 * GetStreamLength finds the length and an array of that size is allocated. Folder creation and
 * whole-file writes are handed to the shared file_write templates, with NarrowPathOps supplying
 * each system call they need for std::string paths. Messages go to DebugPrintf only when
 * show_error is set.
 */
#include "UtilsFile.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "FileHandle.h"
#include "FileWriteShared.h"
#include "UtilsFileLock.h"
#include "debug.h"
#include "platform.h"

namespace {

// GetFileSize returns this value when a path cannot be examined, since 0 is a real size.
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
// This caps the buffer that DoCopyFile allocates, whatever the file size.
constexpr uint64_t kCopyChunk = 0x1000000; // 16 MiB

// Length of an open file by seeking to its end; the position is put back at the start.
bool GetStreamLength(FILE *file, uint64_t &length)
{
    // After measuring, the position goes back to byte 0. ReadWhole and DoCopyFile read from the
    // current position and rely on this.
    if (fseeko(file, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return false;
    length = static_cast<uint64_t>(end);
    return true;
}

// A folder or a pipe has no length to read: refuse it before opening (opening a
// pipe would wait for a writer) and again once open.
bool IsReadableKind(const std::string &path)
{
    platform::FileStatus status;
    // A path whose status cannot be read passes this check, so that fopen fails on it and reports
    // the system's reason.
    return !platform::GetFileStatus(path, status) || status.is_regular;
}

// An array of `size` bytes plus `extra`, or null when it cannot be had.
uint8_t *AllocateBuffer(uint64_t size, uint64_t extra)
{
    // This guard keeps size + extra from wrapping past size_t. nothrow new returns null instead of
    // throwing, and callers report that as a read failure.
    if (size > std::numeric_limits<size_t>::max() - extra)
        return nullptr;
    return new (std::nothrow) uint8_t[static_cast<size_t>(size + extra)];
}

void ReportReadFailure(const std::string &path, bool show_error)
{
    if (show_error)
        DebugPrintf("Read failure on file \"%s\"\n", path.c_str());
}

void ReportShortOpenFailure(const std::string &path, bool show_error)
{
    if (show_error)
        DebugPrintf("Cannot open file \"%s\" for reading.\n", path.c_str());
}

// Opens path for reading after the kind check; null (reported) on failure.
// The short form of the open-failure message omits the system's text.
FileHandle OpenForReading(const std::string &path, bool show_error, bool with_system_text)
{
    if (!IsReadableKind(path)) {
        ReportReadFailure(path, show_error);
        return nullptr;
    }
    FileHandle file(fopen(path.c_str(), "rb"));
    if (!file) {
        if (!show_error)
            return nullptr;
        if (with_system_text)
            DebugPrintf("Cannot open file \"%s\" for reading.\nError given by the system: %s", path.c_str(),
                        strerror(errno));
        else
            ReportShortOpenFailure(path, show_error);
        return nullptr;
    }
    // This second check runs on the opened stream itself, not on the name looked at before the
    // open.
    if (!platform::IsRegularFile(file.get())) {
        ReportReadFailure(path, show_error);
        return nullptr;
    }
    return file;
}

// Reads the whole open file into an array with `extra` more bytes, zeroed.
uint8_t *ReadWhole(FILE *file, uint64_t extra, uint64_t &length)
{
    if (!GetStreamLength(file, length))
        return nullptr;
    std::unique_ptr<uint8_t[]> buf(AllocateBuffer(length, extra));
    if (!buf)
        return nullptr;
    // An empty file skips fread. A short read fails the whole read.
    if (length != 0 && fread(buf.get(), 1, static_cast<size_t>(length), file) != length)
        return nullptr;
    // The extra bytes are zeroed. ReadTextFile asks for one, which makes the array end in zero.
    // With extra 0, nothing is written.
    memset(buf.get() + length, 0, static_cast<size_t>(extra));
    return buf.release();
}

// Byte-string paths for the shared folder and whole-file write code.
struct NarrowPathOps
{
    using Path = std::string;

    // "wb" empties or creates the file, while "r+b" opens an existing file without cutting it.
    static FILE *OpenForWrite(const Path &path) { return fopen(path.c_str(), "wb"); }
    static FILE *OpenForUpdate(const Path &path) { return fopen(path.c_str(), "r+b"); }
    // A failure caused by something already at the path (EEXIST) counts as success.
    static bool MakeFolder(const Path &path) { return platform::MakeDirectory(path) || errno == EEXIST; }
    static size_t NameStart(const Path &path) { return platform::NameStartOf(path); }
    static platform::WriteRoute GetWriteRoute(const Path &path, Path &target)
    {
        return platform::GetWriteRoute(path, target);
    }
    static FILE *CreateReplacementFile(const Path &target, Path &temp_path)
    {
        return platform::CreateReplacementFile(target, temp_path);
    }
    static void GetBackupFilePaths(const Path &target, std::vector<Path> &places)
    {
        platform::GetBackupFilePaths(target, places);
    }
    static std::string WhyNoCopyAt(const Path &place, bool &folder_itself)
    {
        return platform::WhyNoCopyAt(place, folder_itself);
    }
    static FILE *CreateBackupFile(const Path &path, const Path &target, Path &temp_path)
    {
        return platform::CreateBackupFile(path, target, temp_path);
    }
    static bool RenameNoReplace(const Path &old_path, const Path &new_path)
    {
        return platform::RenameNoReplace(old_path, new_path);
    }
    static FILE *OpenBackupFile(const Path &path, FILE *target) { return platform::OpenBackupFile(path, target); }
    static FILE *OpenFileToRestore(const Path &path) { return platform::OpenFileToRestore(path); }
    static bool NameLeadsToFile(const Path &path, FILE *file) { return platform::NameLeadsToFile(path, file); }
    static bool RemoveFileWithIdentity(const Path &path, const platform::FileIdentity &identity)
    {
        return platform::RemoveFileWithIdentity(path, identity);
    }
    static bool GetFileIdentity(const Path &path, platform::FileIdentity &identity)
    {
        return platform::GetFileIdentity(path, identity);
    }
    static void SyncFolderOf(const Path &path) { platform::SyncFolderOf(path); }
    static bool ReplaceFileAtomically(const Path &temp_path, const Path &target, bool &only_copy)
    {
        return platform::ReplaceFileAtomically(temp_path, target, only_copy);
    }
    static bool RemoveFile(const Path &path) { return platform::RemoveRegularFile(path); }
    // Paths are already byte strings, so messages show them unchanged.
    static const Path &TextForMessage(const Path &path) { return path; }
};

} // namespace

namespace Utils {

bool FileExists(const std::string &path)
{
    platform::FileStatus status;
    // A folder at the path gives false here.
    return platform::GetFileStatus(path, status) && status.is_regular;
}

bool IsSameFile(const std::string &path_a, const std::string &path_b)
{
    return platform::IsSameFile(path_a, path_b);
}

bool DirExists(const std::string &path)
{
    platform::FileStatus status;
    return platform::GetFileStatus(path, status) && status.is_directory;
}

uint64_t GetFileSize(const std::string &path)
{
    platform::FileStatus status;
    if (!platform::GetFileStatus(path, status))
        return kAllOnes;
    return status.size;
}

bool GetFileDate(const std::string &path, int64_t *mtime, int64_t *ctime, int64_t *atime)
{
    platform::FileStatus status;
    if (!platform::GetFileStatus(path, status))
        return false;
    // Each out pointer is optional; a null one is skipped.
    if (mtime)
        *mtime = status.modify_time;
    if (ctime)
        *ctime = status.change_time;
    if (atime)
        *atime = status.access_time;
    return true;
}

uint8_t *ReadFile(const std::string &path, uint64_t *psize, bool show_error)
{
    FileHandle file = OpenForReading(path, show_error, true);
    if (!file)
        return nullptr;

    uint64_t length = 0;
    // With no extra bytes, the array is exactly the file's length. An empty file gives a non-null
    // empty array.
    uint8_t *buf = ReadWhole(file.get(), 0, length);
    if (!buf) {
        ReportReadFailure(path, show_error);
        return nullptr;
    }
    if (psize)
        *psize = length;
    return buf;
}

uint8_t *ReadFileFrom(const std::string &path, uint64_t offset, uint64_t size, bool show_error)
{
    FileHandle file = OpenForReading(path, show_error, false);
    if (!file)
        return nullptr;

    // A range that passes the end could never be read whole: refuse it before allocating.
    uint64_t length = 0;
    // Take a file of 100 bytes: offset 90 with size 20 is refused, because 20 > 100 - 90. A size
    // of 0 skips the range check and the seek, and returns an empty array.
    if (!GetStreamLength(file.get(), length) ||
        (size != 0 && (offset > length || size > length - offset))) {
        ReportReadFailure(path, show_error);
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> buf(AllocateBuffer(size, 0));
    if (!buf || (size != 0 && (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
                               fread(buf.get(), 1, static_cast<size_t>(size), file.get()) != size))) {
        ReportReadFailure(path, show_error);
        return nullptr;
    }
    return buf.release();
}

bool ReadTextFile(const std::string &path, std::string &text, bool show_error)
{
    FileHandle file = OpenForReading(path, show_error, false);
    if (!file)
        return false;

    uint64_t length = 0;
    std::unique_ptr<uint8_t[]> buf(ReadWhole(file.get(), 1, length));
    if (!buf) {
        ReportReadFailure(path, show_error);
        return false;
    }
    // The zero byte added by ReadWhole ends the text even in a file with no zero of its own.
    text.assign(reinterpret_cast<const char *>(buf.get()));
    return true;
}

bool Mkdir(const std::string &path)
{
    return NarrowPathOps::MakeFolder(path);
}

bool RemoveFile(const std::string &path)
{
    // errno is read only when removal failed, so a path that is already gone counts as removed.
    return platform::RemoveRegularFile(path) || errno == ENOENT;
}

bool RemoveEmptyDir(const std::string &path)
{
    return platform::RemoveEmptyDirectory(path) || errno == ENOENT;
}

bool RemoveDirFull(const std::string &path, bool show_ui, bool allow_undo, bool confirm)
{
    // Anything that is not a folder returns true without any action, including a missing path or a
    // regular file.
    if (!DirExists(path))
        return true;
    return platform::DeleteDirectoryTree(path, show_ui, allow_undo, confirm);
}

bool RenameFile(const std::string &old_path, const std::string &new_path)
{
    return platform::RenameNoReplace(old_path, new_path);
}

bool CreatePath(const std::string &path, bool create_last)
{
    return file_write::CreatePath<NarrowPathOps>(path, create_last);
}

FILE *fopen_create_path(const std::string &path, const std::string &open_mode)
{
    // Only the folders above the last separator are made; fopen then creates the file itself.
    if (!CreatePath(path, false))
        return nullptr;
    return fopen(path.c_str(), open_mode.c_str());
}

uint64_t WriteFileST(const std::string &path, const void *buf, uint64_t size, bool show_error, bool build_path)
{
    return file_write::WriteFileST<NarrowPathOps>(path, buf, size, show_error, build_path);
}

bool WriteFileBool(const std::string &path, const void *buf, uint64_t size, bool show_error, bool build_path)
{
    return file_write::WriteFileBool<NarrowPathOps>(path, buf, size, show_error, build_path);
}

bool WriteLockedFile(const std::string &path, const void *buf, uint64_t size, const FileLock &lock,
                     bool show_error, bool *elsewhere)
{
    file_write::ExpectedFile expected;
    *elsewhere = false;
    // With no lock held, there is no identity to compare, so this is reported as elsewhere and
    // nothing is written.
    if (!lock.GetLockedIdentity(expected.identity)) {
        *elsewhere = true;
        return false;
    }
    // build_path is false here, because the locked file exists and so its folders do too.
    const bool written = file_write::WriteFileBool<NarrowPathOps>(path, buf, size, show_error, false, &expected);
    *elsewhere = expected.elsewhere;
    return written;
}

bool DoCopyFile(FILE *src, FILE *dst, uint64_t size)
{
    if (size == 0)
        return true;

    // The buffer is the smaller of size and 16 MiB. A 40 MiB copy, for example, moves 16, then 16,
    // then 8 MiB.
    const uint64_t chunk = size < kCopyChunk ? size : kCopyChunk;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(chunk)]);
    if (!buf)
        return false;

    uint64_t remaining = size;
    while (remaining != 0) {
        const size_t n = static_cast<size_t>(remaining < chunk ? remaining : chunk);
        // A short read or write fails the copy, leaving both streams wherever they stopped.
        if (fread(buf.get(), 1, n, src) != n)
            return false;
        if (fwrite(buf.get(), 1, n, dst) != n)
            return false;
        remaining -= n;
    }
    return true;
}

bool DoCopyFile(const std::string &src_path, const std::string &dst_path, bool build_path)
{
    // Opening the destination for writing would empty the source itself.
    if (platform::IsSameFile(src_path, dst_path))
        return false;

    // Only a regular file is a source: a pipe would have the open wait for a
    // writer, and neither it nor a folder or device has a length to copy.
    FileHandle src(platform::OpenRegularFileForReading(src_path));
    if (!src)
        return false;
    // Take the length before the destination is touched, so a source without one
    // costs the destination nothing.
    uint64_t length = 0;
    if (!GetStreamLength(src.get(), length))
        return false;

    // The destination is emptied or created. With build_path, its folders are made first.
    FILE *dst = build_path ? fopen_create_path(dst_path, "wb") : fopen(dst_path.c_str(), "wb");
    if (!dst)
        return false;

    bool ok = DoCopyFile(src.get(), dst, length);
    // fclose can fail while flushing buffered data, and that failure also fails the copy.
    if (fclose(dst) != 0)
        ok = false;
    return ok;
}

void TreatFileSizeLimitAsWriteError()
{
    platform::IgnoreFileSizeLimitSignal();
}

} // namespace Utils
