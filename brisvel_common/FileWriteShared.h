// Internal to UtilsFile.cpp and UtilsWide.cpp: making the folders of a path and
// writing a whole file so that a failed write leaves the old file as it was,
// written once for byte-string and 16-bit paths. `Ops` names the path type and
// its platform calls:
//   Path                                  the path string type
//   OpenForWrite(path)                    the file opened "wb", or null with errno
//   OpenForUpdate(path)                   the file opened "r+b", or null with errno
//   MakeFolder(path)                      one folder; true when made or already there
//   GetWriteRoute(path, target)           as platform::GetWriteRoute
//   CreateReplacementFile(target, temp)   as platform::CreateReplacementFile
//   CreateBackupFile(target, backup)      as platform::CreateBackupFile
//   ReplaceFileAtomically(temp, target)   as platform::ReplaceFileAtomically
//   RemoveFile(path)                      as platform::RemoveRegularFile
//   TextForMessage(path)                  the path as messages print it
#ifndef BRISVEL_FILE_WRITE_SHARED_H
#define BRISVEL_FILE_WRITE_SHARED_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "debug.h"
#include "FileOverwrite.h"
#include "platform.h"

namespace file_write {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

template <class Ops>
void ReportWriteFailure(const typename Ops::Path &path, bool show_error, int error)
{
    if (show_error)
        DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                    Ops::TextForMessage(path).c_str(), strerror(error));
}

// Creates every folder of the path up to its last separator (and the whole
// path with create_last). '/' and '\\' both separate.
template <class Ops>
bool CreatePath(const typename Ops::Path &path, bool create_last)
{
    size_t component_start = 0;
    for (size_t pos = 0; pos < path.size(); pos++) {
        if (path[pos] != '/' && path[pos] != '\\')
            continue;

        // The component runs from the previous separator (included) to here.
        const size_t component_begin = component_start;
        component_start = pos;

        // A leading separator: the root is there already.
        if (pos == 0)
            continue;
        // Drive letters ("D:") and environment references ("%APPDATA%") are not folders to make.
        bool skipped = false;
        for (size_t i = component_begin; i < pos && !skipped; i++)
            skipped = path[i] == '%' || path[i] == ':';
        if (skipped)
            continue;
        if (!Ops::MakeFolder(path.substr(0, pos)))
            return false;
    }

    if (create_last)
        return Ops::MakeFolder(path);
    return true;
}

// The write as fopen "wb" does it, for targets that cannot be replaced whole.
template <class Ops>
uint64_t WriteInPlace(const typename Ops::Path &path, const void *buf, uint64_t size, bool show_error)
{
    FILE *file = Ops::OpenForWrite(path);
    if (!file) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    uint64_t count = size != 0 ? fwrite(buf, 1, static_cast<size_t>(size), file) : 0;
    if (fclose(file) != 0 && count == size) {
        // The data did not all reach the file after all.
        if (size == 0) {
            ReportWriteFailure<Ops>(path, show_error, errno);
            return kAllOnes;
        }
        return 0;
    }
    return count;
}

// Copies size bytes from the start of src over the start of dst.
inline bool CopyFromStart(FILE *src, FILE *dst, uint64_t size)
{
    if (fseeko(src, 0, SEEK_SET) != 0 || fseeko(dst, 0, SEEK_SET) != 0)
        return false;
    static constexpr size_t kChunk = 0x100000;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk) {
        errno = ENOMEM;
        return false;
    }
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(size - done < kChunk ? size - done : kChunk);
        if (fread(chunk.get(), 1, n, src) != n || fwrite(chunk.get(), 1, n, dst) != n)
            return false;
        done += n;
    }
    return fflush(dst) == 0;
}

struct FileCloser
{
    void operator()(FILE *file) const { fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Overwrites the target in place, for files that must keep what they are (other
// hard links, a folder that takes no new file). A complete copy of the old
// content is kept first and put back should the overwrite fail; when no copy
// can be kept the target is not touched.
template <class Ops>
uint64_t WriteUpdating(const typename Ops::Path &path, const typename Ops::Path &target, const void *buf,
                       uint64_t size, bool show_error)
{
    FileHandle file(Ops::OpenForUpdate(target));
    if (!file) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    off_t end = -1;
    if (fseeko(file.get(), 0, SEEK_END) == 0)
        end = ftello(file.get());
    if (end < 0) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    const uint64_t old_size = static_cast<uint64_t>(end);

    typename Ops::Path backup_path;
    FileHandle backup(Ops::CreateBackupFile(target, backup_path));
    if (!backup) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    auto drop_backup = [&] {
        backup.reset();
        Ops::RemoveFile(backup_path);
    };
    if (!CopyFromStart(file.get(), backup.get(), old_size) || !platform::FlushToDisk(backup.get())) {
        const int error = errno;
        drop_backup();
        ReportWriteFailure<Ops>(path, show_error, error);
        return kAllOnes;
    }

    uint64_t written = 0;
    bool touched = false;
    bool ok = platform::ReserveFileSize(file.get(), old_size, size);
    if (ok) {
        touched = true;
        ok = OverwriteFile(file.get(), buf, size, written);
    }
    if (ok) {
        drop_backup();
        return size;
    }

    const int error = errno;
    const bool restored = (!touched || CopyFromStart(backup.get(), file.get(), old_size)) &&
                          platform::SetFileLength(file.get(), old_size) && platform::FlushToDisk(file.get());
    if (restored) {
        drop_backup();
    } else if (show_error) {
        backup.reset();
        DebugPrintf("The old content of \"%s\" is kept in \"%s\"\n", Ops::TextForMessage(path).c_str(),
                    Ops::TextForMessage(backup_path).c_str());
    }
    errno = error;
    if (!touched || size == 0) {
        ReportWriteFailure<Ops>(path, show_error, error);
        return kAllOnes;
    }
    return written != size ? written : 0; // nothing of it stays in the target
}

// Writes into a new file beside the target and swaps it in only once every byte is
// on disk, so a failed write leaves the old file as it was.
template <class Ops>
uint64_t WriteReplacing(const typename Ops::Path &path, const typename Ops::Path &target, platform::WriteRoute route,
                        const void *buf, uint64_t size, bool show_error)
{
    const bool exists = route != platform::WriteRoute::create;
    typename Ops::Path temp_path;
    FILE *file = Ops::CreateReplacementFile(target, temp_path);
    if (!file) {
        // A folder that takes no new file, an owner we cannot give the new one.
        if (exists)
            return WriteUpdating<Ops>(path, target, buf, size, show_error);
        return WriteInPlace<Ops>(path, buf, size, show_error);
    }

    uint64_t count = size != 0 ? fwrite(buf, 1, static_cast<size_t>(size), file) : 0;
    bool ok = count == size && platform::FlushToDisk(file);
    int error = errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !Ops::ReplaceFileAtomically(temp_path, target)) {
        error = errno;
        Ops::RemoveFile(temp_path);
        // The folder refuses the swap (a sticky folder, a file mounted there):
        // the file itself may still be written.
        if (exists && (error == EPERM || error == EBUSY))
            return WriteUpdating<Ops>(path, target, buf, size, show_error);
        ReportWriteFailure<Ops>(path, show_error, error);
        errno = error;
        return kAllOnes;
    }
    if (ok)
        return count;

    Ops::RemoveFile(temp_path);
    errno = error;
    if (count != size)
        return count;
    if (size == 0) {
        ReportWriteFailure<Ops>(path, show_error, error);
        return kAllOnes;
    }
    return 0; // written but not committed: nothing of it reached the target
}

// Count of bytes written, all ones when the file cannot be opened.
template <class Ops>
uint64_t WriteFileST(const typename Ops::Path &path, const void *buf, uint64_t size, bool show_error,
                     bool build_path)
{
    if (build_path && !CreatePath<Ops>(path, false)) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }

    typename Ops::Path target;
    const platform::WriteRoute route = Ops::GetWriteRoute(path, target);
    switch (route) {
    case platform::WriteRoute::stream:
        return WriteInPlace<Ops>(path, buf, size, show_error);
    case platform::WriteRoute::update:
        return WriteUpdating<Ops>(path, target, buf, size, show_error);
    case platform::WriteRoute::create:
    case platform::WriteRoute::replace:
        break;
    }
    return WriteReplacing<Ops>(path, target, route, buf, size, show_error);
}

template <class Ops>
bool WriteFileBool(const typename Ops::Path &path, const void *buf, uint64_t size, bool show_error,
                   bool build_path)
{
    uint64_t count = WriteFileST<Ops>(path, buf, size, show_error, build_path);
    if (count == kAllOnes)
        return false; // already reported
    if (count == size)
        return true;
    ReportWriteFailure<Ops>(path, show_error, errno);
    return false;
}

} // namespace file_write

#endif
