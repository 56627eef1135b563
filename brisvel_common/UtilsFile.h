// Files and folders by byte-string path: existence, sizes and dates, whole-file reads and writes, folders, copies.
// Paths reach the system unchanged (no separator normalisation); where a path is split, '/' and '\\' both count.
#ifndef BRISVEL_UTILS_FILE_H
#define BRISVEL_UTILS_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

class FileLock;

bool FileExists(const std::string &path);
bool DirExists(const std::string &path);
// Both paths exist and name the same file (through links too): writing one would change the other.
bool IsSameFile(const std::string &path_a, const std::string &path_b);
// All ones when the path cannot be examined.
uint64_t GetFileSize(const std::string &path);
// Times in seconds since 1970-01-01 UTC; outs are untouched on failure. ctime is the status-change
// time here (the creation time on Windows).
bool GetFileDate(const std::string &path, int64_t *mtime = nullptr, int64_t *ctime = nullptr,
                 int64_t *atime = nullptr);

// The returned arrays belong to the caller (delete[]); null on failure.
uint8_t *ReadFile(const std::string &path, uint64_t *psize, bool show_error = true);
uint8_t *ReadFileFrom(const std::string &path, uint64_t offset, uint64_t size, bool show_error = true);
// The file's bytes up to its first zero byte.
bool ReadTextFile(const std::string &path, std::string &text, bool show_error = true);

bool Mkdir(const std::string &path);
bool RemoveFile(const std::string &path);
bool RemoveEmptyDir(const std::string &path);
bool RemoveDirFull(const std::string &path, bool show_ui = false, bool allow_undo = false, bool confirm = false);
// Never replaces an existing new_path.
bool RenameFile(const std::string &old_path, const std::string &new_path);

// Creates every folder of the path up to its last separator (and the whole path with create_last).
bool CreatePath(const std::string &path, bool create_last = false);
FILE *fopen_create_path(const std::string &path, const std::string &open_mode);

// Count of bytes written, all ones when the file cannot be opened. The old file stays as it was
// unless the whole new content was written.
uint64_t WriteFileST(const std::string &path, const void *buf, uint64_t size, bool show_error = true,
                     bool build_path = false);
bool WriteFileBool(const std::string &path, const void *buf, uint64_t size, bool show_error = true,
                   bool build_path = false);

// As WriteFileBool, onto the file that lock holds only: where path leads to another file (or
// none) at the last step before the write, or before the swap, nothing is written or printed and
// *elsewhere is set.
bool WriteLockedFile(const std::string &path, const void *buf, uint64_t size, const FileLock &lock,
                     bool show_error, bool *elsewhere);

// Copies size bytes from the source's position to the destination's; neither stream is closed.
bool DoCopyFile(FILE *src, FILE *dst, uint64_t size);
bool DoCopyFile(const std::string &src_path, const std::string &dst_path, bool build_path = false);

// From now on a write past the process's file-size limit fails as a write to a
// full disk does, instead of ending the process.
void TreatFileSizeLimitAsWriteError();

} // namespace Utils

#endif
