// The platform seam: every call into the operating system or its runtime
// that differs between Windows and POSIX goes through these functions.
// platform_posix.cpp and platform_windows.cpp implement them; exactly one is
// built. Callers never test the platform themselves.
#ifndef BRISVEL_PLATFORM_H
#define BRISVEL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// ---- files and folders ----

// Status of a path, symbolic links followed. Times in seconds since 1970-01-01 UTC;
// change_time is the status-change time on POSIX, the creation time on Windows.
struct FileStatus
{
    uint64_t size = 0;
    int64_t modify_time = 0;
    int64_t change_time = 0;
    int64_t access_time = 0;
    bool is_regular = false;
    bool is_directory = false;
};
// False with errno set when the path cannot be examined.
bool GetFileStatus(const std::string &path, FileStatus &status);
// True when the open stream is a regular file (not a folder, pipe or device).
bool IsRegularFile(FILE *file);
// True when both paths exist and name the same file (through links too).
bool IsSameFile(const std::string &path_a, const std::string &path_b);
// Flushes the stream (what cannot be written is dropped with the buffer),
// then cuts or extends its file to size bytes; the stream must be positioned
// again before its next read or write.
bool TruncateFile(FILE *file, uint64_t size);
// One folder, no parents; false with errno set (EEXIST when the name is taken).
bool MakeDirectory(const std::string &path);
// Files only, never folders; false with errno set.
bool RemoveRegularFile(const std::string &path);
// Empty folders only; false with errno set.
bool RemoveEmptyDirectory(const std::string &path);
// Deletes a folder with everything in it. Symbolic links inside are removed, never
// followed. The flags matter only where the system has a user interface for it.
bool DeleteDirectoryTree(const std::string &path, bool show_ui, bool allow_undo, bool confirm);
// Never replaces an existing new_path; false with errno set.
bool RenameNoReplace(const std::string &old_path, const std::string &new_path);

// Whole-file writes. A regular file is replaced by writing a new file beside it
// and swapping that in, so the target holds either its old or its whole new
// content; where it cannot be replaced it is overwritten in place, with a copy
// of its old content kept to put back if the overwrite fails.
enum class WriteRoute
{
    create,  // nothing there yet: a new file is made beside and moved into place
    replace, // a regular file that may be replaced whole
    update,  // a regular file to overwrite in place (other hard links, a link the
             // system cannot replace, a file we may not write)
    stream,  // no regular file (a device, a pipe, a folder): opened and written as it is
};
// How a whole-file write reaches path, with the file to write in `target`
// (symbolic links resolved, a full path on Windows).
WriteRoute GetWriteRoute(const std::string &path, std::string &target);
// A new empty file in the target's folder, open for binary writing, carrying the
// target's owner, group, permission bits and extended attributes (its ACL) when
// the target exists, and closed to others until it has them. Null with errno
// set, also when the owner, group or an attribute cannot be kept.
FILE *CreateReplacementFile(const std::string &target, std::string &temp_path);
struct FileIdentity; // below
// The places of the copy of a target's old content that an overwrite in
// place keeps, under fixed names derived from the target's so that a later run
// finds the copy, in the order a new copy tries them: first beside the target,
// then the user's own folders for such copies, which neither the temporary
// folder nor a reboot changes, under a name taken from the target's full
// canonical path (on POSIX $XDG_STATE_HOME/velmor_rdb/, the
// .local/state/velmor_rdb/ of the home that HOME and the passwd entry name,
// then /var/tmp/velmor_rdb-<uid>/; on Windows velmor_rdb\ in the user's local
// application data folder). Every place where a copy may lie is given,
// whatever the environment said when it was made; one that has no form in
// this path type is left empty.
void GetBackupFilePaths(const std::string &target, std::vector<std::string> &places);
// Why a new copy cannot go to place (one of the user's folders of those
// places) now, in words for a message: a link, a file or a folder of another
// user's there, a folder others may change it in, a file system a reboot
// empties. Empty when it can, as far as can be told before its folder is
// made. folder_itself tells that what stands in the way is the folder of
// place itself, so that removing it or making it the user's lets copies go
// there; otherwise it is what holds that folder.
std::string WhyNoCopyAt(const std::string &place, bool &folder_itself);
// A new empty file for the copy at path (one of those places), open for
// writing and reading back, that only the target's owner may read, under a
// temporary name of its own beside path (in temp_path, a name
// IsReplacementFileName gives path), so that the copy appears at path, renamed
// there once whole, or not at all; where the folder for copies lets no file be
// renamed or removed (append-only), at path itself (temp_path is then path).
// The user's folder is made first, closed to others. Null with errno set:
// EPERM beside a target whose folder never lets files go, or in a user's
// folder that cannot keep copies (see WhyNoCopyAt).
FILE *CreateBackupFile(const std::string &path, const std::string &target, std::string &temp_path);
// The existing file at path, open for update, when it is a regular file (no link
// followed) that the owner of the open target (null: none), this user or the
// administrator made; null with errno set otherwise: ENOENT when there is none,
// ELOOP or EPERM when it is no copy of ours, another errno when it cannot be opened.
FILE *OpenBackupFile(const std::string &path, FILE *target);
// The regular file at path open for update, without following a link at the
// name itself; null with errno set (EINVAL: no regular file).
FILE *OpenFileToRestore(const std::string &path);
// The identity of an open file; false with errno set.
bool GetOpenFileIdentity(FILE *file, FileIdentity &identity);
// What tells a file apart in what is kept on disk for a later run: the same
// after a reboot or a remount, where a device number is not (POSIX: the inode
// number and the birth time where the file system keeps one, else 0; Windows:
// the volume serial number and the file index).
struct LastingFileIdentity
{
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t birth = 0; // nanoseconds since 1970; 0: not kept
};
// False with errno set.
bool GetOpenFileLastingIdentity(FILE *file, LastingFileIdentity &identity);
// Lets a test add shift to every device number this run sees (0: none), as a
// remount under another device number does. POSIX only: Windows has none.
void SetDeviceNumberShiftForTesting(uint64_t shift);
// True when the name path (a link at it not followed) still leads to the open file.
bool NameLeadsToFile(const std::string &path, FILE *file);
// Removes the regular file at path only while that name (not followed if a
// link) leads to the file of that identity, and has the folder put on disk.
// False with errno set (EEXIST: another file has the name).
bool RemoveFileWithIdentity(const std::string &path, const FileIdentity &identity);
// True when name (a bare file name) is one that CreateReplacementFile gives the
// temporaries it makes for target.
bool IsReplacementFileName(const std::string &target, const std::string &name);
// Where the last component of a byte path begins: after its last '/' or '\\'
// (on Windows a whole character of the system's code page, never the second
// byte of a double-byte one).
size_t NameStartOf(const std::string &path);
// Has the system put the folder holding path on disk, so that a file made,
// renamed or removed there stays so after a power cut (where the system can).
void SyncFolderOf(const std::string &path);
// Makes room for size bytes in the open file (old_size long now) so that
// overwriting it cannot run out of space midway; the content stays as it is.
// A reservation that fails may leave the file longer than it was.
bool ReserveFileSize(FILE *file, uint64_t old_size, uint64_t size);
// Cuts or extends the open file to size (the stream is flushed first).
bool SetFileLength(FILE *file, uint64_t size);
// Flushes the stream and has the system put its data on disk.
bool FlushToDisk(FILE *file);
// Puts temp_path in place of target in one step and has the system put the
// change of the folder on disk; false with errno set (EPERM or EBUSY: the
// folder or the system refuses the swap, but the target may still be written).
// temp_path is never removed here: after a failure it may hold the only copy.
bool ReplaceFileAtomically(const std::string &temp_path, const std::string &target);
// The same; after a failure only_copy tells that the system took the old target
// away before it failed to put temp_path in its place (Windows), so that
// temp_path holds the only copy of the content, whatever the target's name shows.
bool ReplaceFileAtomically(const std::string &temp_path, const std::string &target, bool &only_copy);
// Lets a test make the next swap fail with the system's error code `error` (an
// errno on POSIX, a Win32 error on Windows; 0: none). On Windows the code
// ERROR_UNABLE_TO_MOVE_REPLACEMENT also takes the target away, as the system
// does then, and fail_move makes the move that follows fail too.
void SetReplaceFailureForTesting(int error, bool fail_move);
// Opens a regular file for binary reading; anything else (a folder, a pipe, a
// device) is refused without waiting for it. Null with errno set.
FILE *OpenRegularFileForReading(const std::string &path);

// Output files below a folder, never reached through a symbolic link (on
// Windows: any reparse point) below that folder.
// What tells two paths to the same file apart from two files.
struct FileIdentity
{
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity &other) const { return volume == other.volume && index == other.index; }
};
// Links followed; false with errno set when the path cannot be examined.
bool GetFileIdentity(const std::string &path, FileIdentity &identity);
// Asked about an existing file that an output open would empty or replace:
// true leaves it as it is. An empty one keeps nothing.
using KeepFile = std::function<bool(const FileIdentity &)>;
// How an output open ended.
enum class OutputOpen
{
    opened,
    failed, // errno set
    link,   // the name is a symbolic link (or reparse point); nothing was touched
    kept,   // an existing file among those to keep; nothing was touched
};
// An open folder that output files and subfolders are made in.
struct OutputFolder;
// Opens an existing folder; links in the path are followed (the folder itself
// may be one). Null with errno set.
OutputFolder *OpenOutputFolder(const std::string &path);
// Opens the folder `name` (one component) in parent, creating it when missing,
// without following a link.
OutputFolder *OpenOutputSubfolder(OutputFolder *parent, const std::string &name, OutputOpen &result);
void CloseOutputFolder(OutputFolder *folder);
// How many output folders one caller may hold open, at most at_most: each
// holds a descriptor on POSIX, so a quarter of the descriptors the soft limit
// of open files leaves free now (1 at least), leaving the rest to the files
// the process reads and writes; at_most on Windows, where an open output
// folder holds no handle.
size_t OutputFoldersToKeep(size_t at_most);
// Creates the file `name` in folder, or empties the one there, for binary
// writing, without following a link. One there with other hard links is
// removed and made anew, so that its other names keep their content. An
// existing file that `keep` asks to keep is left as it is.
FILE *CreateOutputFile(OutputFolder *folder, const std::string &name, const KeepFile &keep, OutputOpen &result);

// ---- replacement files, seen by tests ----

// Lets a test look at each replacement file right after CreateReplacementFile
// has made it, before the target's owner, mode and attributes are given to it
// (null: no hook). POSIX only, where they are given after; on Windows the
// swap itself carries them and the hook is never called.
using ReplacementCreatedHook = void (*)(const std::string &temp_path);
void SetReplacementCreatedHookForTesting(ReplacementCreatedHook hook);

// ---- process signals ----

// Has a write past the process's file-size limit fail with EFBIG, as a write
// to a full disk fails, rather than end the process (SIGXFSZ is ignored).
// Windows has no such signal: nothing to do there.
void IgnoreFileSizeLimitSignal();

// ---- file locks ----

// Locks that keep runs of the tool from changing one archive at the same time.
// Every run that takes one respects it, on both systems and on network file
// systems; it lies on a byte range far past any data, so it never bars reading
// or writing the file, and it goes with the process however that ends.
struct LockedFileObject;
using LockedFile = LockedFileObject *;
enum class LockAttempt
{
    taken,  // held through the handle until ReleaseFileLock
    busy,   // someone else holds it: another run, or another lock in this one
    failed, // errno set
};
// Makes path an empty file when nothing is there, never through a symbolic
// link at the name. A name that is taken (a link too) is opened as it is,
// neither cut nor replaced, for reading where this run may not write it: a
// lock on a file that was replaced keeps nobody out. A new file gets the
// owner and group of the file at owner_of (empty: none) where this run may
// give them. False with errno set (a folder at path, a dangling link).
bool CreateLockFile(const std::string &path, const std::string &owner_of);
// Opens the existing file at path (links followed) and takes its
// exclusive lock without waiting. The file is opened for writing where it
// allows that (a network file system locks nothing else); a file this run may
// only read is held by a shared lock that is kept only while no other lock is
// on it, which keeps every other holder out just the same.
LockAttempt TryLockFile(const std::string &path, LockedFile *lock);
// True when path's name is a symbolic link that those two calls do not
// follow: another user's link to a file that is neither that user's nor this
// run's user's, which would have this run write a file the link's owner may
// not. owner gets the link owner's user name (or number). Never on Windows,
// where the calls follow what the system follows.
bool IsLinkNotFollowed(const std::string &path, std::string &owner);
// The file the lock is on, whatever its names have become since.
FileIdentity GetLockedFileIdentity(LockedFile lock);
// Releases the lock and closes the file.
void ReleaseFileLock(LockedFile lock);

// ---- directory enumeration ----

// An open listing of one folder's entries, in the system's order ("." and
// ".." may be among them).
struct DirListing;
// Opens the listing of folder (an empty path is the current folder; '/' and
// '\\' both separate). On failure returns nullptr and sets error to the
// system's error number.
DirListing *OpenDirListing(const std::string &folder, uint32_t &error);
// Gives the next entry; false at the end of the listing or on any failure.
// is_dir is true for a folder and for a link to one; is_link tells that the
// entry is a symbolic link (or junction), whose target is never walked into.
bool ReadDirListing(DirListing *listing, std::string &name, bool &is_dir, bool &is_link);
void CloseDirListing(DirListing *listing);

// ---- random source ----

// The system's cryptographic random source, used as acquire / draw / release.
// A handle lives for one draw only.
struct RandomSourceObject;
using RandomSource = RandomSourceObject *;
bool AcquireRandomSource(RandomSource *source);
// Fills count bytes (count below 4 GiB); false when the source gives out.
bool DrawRandom(RandomSource source, void *buffer, uint32_t count);
void ReleaseRandomSource(RandomSource source);

// Lets a test make the next acquisitions or draws fail.
enum class RandomSourceFailure { none, acquire, draw };
void SetRandomSourceFailureForTesting(RandomSourceFailure failure);
// Lets a test fix the bytes of the next draws: they are handed out in order,
// and once they are used up the system's source gives the rest.
void SetRandomSourceBytesForTesting(const std::vector<uint8_t> &bytes);


// ---- temporary folder ----

// The system's temporary folder with a trailing separator; false on failure.
bool GetTempFolder(std::string &folder);
// Forms folder + the first three characters of prefix + the low 16 bits of
// the unique number in hexadecimal + ".TMP"; nothing is created. A unique
// number of 0 makes the system pick one and create the file. False when the
// name cannot be formed.
bool FormTempFileName(const std::string &folder, const std::string &prefix, uint32_t unique,
                      std::string &name);


// ---- per-user data ----

// A path whose separators may be '/' or '\\' in the form the system's own
// calls take: every separator becomes the system's ('\\' on Windows, '/' on
// POSIX). Nothing else changes: runs of separators stay, so a UNC folder
// keeps its leading pair.
std::string WithSystemSeparators(const std::string &path);


// ---- registry ----

// Keys of the system's registry. Besides the predefined roots, a key is open
// from RegistryOpenKey or RegistryCreateKey until RegistryCloseKey.
struct RegistryKeyObject;
using RegistryKey = RegistryKeyObject *;
extern const RegistryKey kRegistryClassesRoot;
extern const RegistryKey kRegistryCurrentUser;
extern const RegistryKey kRegistryLocalMachine;
extern const RegistryKey kRegistryUsers;
extern const RegistryKey kRegistryCurrentConfig;

// Value types, with the system's numbers.
constexpr uint32_t kRegistryTypeString = 1;       // REG_SZ
constexpr uint32_t kRegistryTypeExpandString = 2; // REG_EXPAND_SZ
constexpr uint32_t kRegistryTypeBinary = 3;       // REG_BINARY
constexpr uint32_t kRegistryTypeDword = 4;        // REG_DWORD

// Opens an existing key below root ('\\'-separated; empty: root itself) for reading.
bool RegistryOpenKey(RegistryKey root, const std::string &subkey, RegistryKey *key);
// Opens a key for writing, creating it and every missing key above it.
bool RegistryCreateKey(RegistryKey root, const std::string &subkey, RegistryKey *key);
// Reads a value (null name: the key's default value). *size holds the
// buffer's size and on success the value's length; a value longer than the
// buffer fails. type may be null.
bool RegistryQueryValue(RegistryKey key, const char *value_name, uint32_t *type, void *buffer,
                        uint32_t *size);
bool RegistrySetValue(RegistryKey key, const char *value_name, uint32_t type, const void *data,
                      uint32_t size);
void RegistryCloseKey(RegistryKey key);


// ---- processes ----

// Quotes one argument for the command interpreter so that it arrives whole,
// whatever it holds.
std::string QuoteCommandArgument(const std::string &argument);
// Runs a command line through the command interpreter: its exit code, or -1
// when it cannot be run or does not end normally.
int RunCommandLine(const std::string &command_line);
// Starts program with its arguments as a new process, no interpreter. The
// program text is a command line's start, as Windows takes it: its first
// token names the program, any further ones are arguments before the given ones.
// -1 when it cannot be started; 0 when started and wait is false; else its
// exit code, or -1 when that cannot be read (killed by a signal).
int RunProcess(const std::string &program, const std::vector<std::string> &arguments, bool wait);


// ---- executable version ----

// The version-information block of an executable or library file:
// its size (0 when the file has none or cannot be read), then its bytes.
uint32_t GetFileVersionInfoSize(const std::string &path);
bool GetFileVersionInfo(const std::string &path, uint32_t size, void *block);
// The root value of a block (its fixed file information) and its length.
bool QueryRootVersionValue(const void *block, uint32_t block_size, const void **value,
                           uint32_t *length);


// ---- 16-bit paths ----

// Byte-path calls for zero-terminated 16-bit paths. Windows takes every
// 16-bit unit as it is; on POSIX, where names are bytes, a path that is not
// valid UTF-16 fails with errno EILSEQ.
FILE *OpenFileWide(const char16_t *path, const char16_t *mode);
// 0, or -1 with the reason in errno.
int MakeFolderWide(const char16_t *path);
// A 16-bit text as it is printed in messages.
std::string WideTextForMessage(const std::u16string &text);
// 16-bit forms of the whole-file write calls of "files and folders", with the
// same results; on POSIX a path that is not valid UTF-16 fails with errno EILSEQ
// (and GetWriteRouteWide then says: stream, where the open fails).
WriteRoute GetWriteRouteWide(const std::u16string &path, std::u16string &target);
FILE *CreateReplacementFileWide(const std::u16string &target, std::u16string &temp_path);
void GetBackupFilePathsWide(const std::u16string &target, std::vector<std::u16string> &places);
std::string WhyNoCopyAtWide(const std::u16string &place, bool &folder_itself);
FILE *CreateBackupFileWide(const std::u16string &path, const std::u16string &target, std::u16string &temp_path);
bool RenameNoReplaceWide(const std::u16string &old_path, const std::u16string &new_path);
FILE *OpenBackupFileWide(const std::u16string &path, FILE *target);
FILE *OpenFileToRestoreWide(const std::u16string &path);
bool NameLeadsToFileWide(const std::u16string &path, FILE *file);
bool RemoveFileWithIdentityWide(const std::u16string &path, const FileIdentity &identity);
void SyncFolderOfWide(const std::u16string &path);
bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target);
bool ReplaceFileAtomicallyWide(const std::u16string &temp_path, const std::u16string &target, bool &only_copy);
// Files only, never folders; false with errno set.
bool RemoveRegularFileWide(const std::u16string &path);


// ---- console ----

// True when the stream reads from an interactive terminal (not a pipe or a file).
bool IsTerminalInput(FILE *stream);
// Drops everything typed at the terminal and not yet read: what the stdio
// buffer holds and what waits in the terminal's input queue.
void DropTerminalInput(FILE *stream);

} // namespace platform

#endif
