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
//   GetBackupFilePaths(target, a, b)      as platform::GetBackupFilePaths
//   CreateBackupFile(path, target)        as platform::CreateBackupFile
//   OpenBackupFile(path, target)          as platform::OpenBackupFile
//   ReplaceFileAtomically(temp, target, only_copy)
//                                         as platform::ReplaceFileAtomically
//   SyncFolderOf(path)                    as platform::SyncFolderOf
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

#include "FileHandle.h"
#include "debug.h"
#include "FileOverwrite.h"
#include "RewriteJournal.h"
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

template <class Ops>
void ReportKeptContent(const char *which, const typename Ops::Path &path, const typename Ops::Path &kept,
                       bool show_error)
{
    if (show_error)
        DebugPrintf("The %s content of \"%s\" is kept in \"%s\"\n", which, Ops::TextForMessage(path).c_str(),
                    Ops::TextForMessage(kept).c_str());
}

// The copy of a target's old content while it is overwritten in place.
template <class Ops>
struct BackupCopy
{
    FileHandle file;
    typename Ops::Path path;
    typename Ops::Path target;
};

// Makes the copy of the target's first old_size bytes and puts it on disk, file
// and folder, before the target is touched: under a fixed name beside the
// target, else in the temporary folder. A name held by another program's file is
// passed over; one held by a live copy (an earlier rewrite still to be undone)
// refuses the rewrite, since that copy may be the only good one. False with errno set.
template <class Ops>
bool MakeBackupCopy(const typename Ops::Path &path, const typename Ops::Path &target, FILE *file,
                    uint64_t old_size, bool show_error, BackupCopy<Ops> &copy)
{
    typename Ops::Path places[2];
    Ops::GetBackupFilePaths(target, places[0], places[1]);
    rewrite_journal::State states[2] = {rewrite_journal::State::foreign, rewrite_journal::State::foreign};
    for (int i = 0; i < 2; i++) {
        FileHandle existing(places[i].empty() ? nullptr : Ops::OpenBackupFile(places[i], target));
        uint64_t live_size = 0;
        if (existing)
            states[i] = rewrite_journal::Inspect(existing.get(), live_size);
        if (states[i] == rewrite_journal::State::live) {
            ReportKeptContent<Ops>("old", path, places[i], show_error);
            errno = EEXIST;
            return false;
        }
    }
    int error = EEXIST;
    for (int i = 0; i < 2; i++) {
        const typename Ops::Path &place = places[i];
        if (place.empty())
            continue;
        FileHandle backup(Ops::CreateBackupFile(place, target));
        // A torn or spent copy of ours is used again; another program's file is left alone.
        if (!backup && errno == EEXIST && states[i] != rewrite_journal::State::foreign)
            backup.reset(Ops::OpenBackupFile(place, target));
        else if (!backup && errno == EEXIST)
            continue;
        if (!backup) {
            error = errno;
            continue;
        }
        if (rewrite_journal::Write(backup.get(), file, old_size)) {
            Ops::SyncFolderOf(place);
            copy.file = std::move(backup);
            copy.path = place;
            copy.target = target;
            return true;
        }
        // A disk that fills beside the target may leave room in the temporary folder.
        error = errno;
        backup.reset();
        Ops::RemoveFile(place);
    }
    errno = error;
    return false;
}

// Removing the copy commits the rewrite. Where the folder refuses that, the copy
// is marked spent instead, so that no later run puts the old content back.
template <class Ops>
bool DropBackupCopy(BackupCopy<Ops> &copy)
{
    copy.file.reset();
    if (Ops::RemoveFile(copy.path)) {
        Ops::SyncFolderOf(copy.path);
        return true;
    }
    FileHandle again(Ops::OpenBackupFile(copy.path, copy.target));
    return again && rewrite_journal::MarkSpent(again.get());
}

// Overwrites the target in place, for files that must keep what they are (other
// hard links, a folder that takes no new file). A complete copy of the old
// content is on disk first and is put back should the overwrite fail, here or,
// after a kill or a power cut, by the next run; when no copy can be kept the
// target is not touched.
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

    BackupCopy<Ops> copy;
    if (!MakeBackupCopy<Ops>(path, target, file.get(), old_size, show_error, copy)) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    StopHereIfAskedForTesting(RewriteStop::copy_made);

    uint64_t written = 0;
    bool touched = false;
    bool ok = platform::ReserveFileSize(file.get(), old_size, size);
    if (ok) {
        touched = true;
        ok = OverwriteFile(file.get(), buf, size, written);
    }
    if (ok) {
        StopHereIfAskedForTesting(RewriteStop::before_commit);
        if (DropBackupCopy(copy))
            return size;
        // The copy would undo the new content at the next start: better undo it now.
        ok = false;
        copy.file.reset(Ops::OpenBackupFile(copy.path, target));
        written = 0;
    }

    const int error = errno;
    const bool restored = copy.file &&
                          (!touched || rewrite_journal::Restore(copy.file.get(), file.get(), old_size)) &&
                          platform::SetFileLength(file.get(), old_size) && platform::FlushToDisk(file.get());
    if (!restored || !DropBackupCopy(copy)) {
        // The next start puts it back.
        copy.file.reset();
        ReportKeptContent<Ops>("old", path, copy.path, show_error);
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
    if (ok)
        StopHereIfAskedForTesting(RewriteStop::temporary_written);
    bool only_copy = false;
    if (ok && !Ops::ReplaceFileAtomically(temp_path, target, only_copy)) {
        error = errno;
        typename Ops::Path ignored;
        if (only_copy || (exists && Ops::GetWriteRoute(target, ignored) == platform::WriteRoute::create)) {
            // The swap took the old file away and left the new one under its
            // temporary name: that is now the only copy, whatever the name
            // shows (gone, pending deletion while a reader holds it, another file).
            ReportKeptContent<Ops>("new", path, temp_path, show_error);
            ReportWriteFailure<Ops>(path, show_error, error);
            errno = error;
            return kAllOnes;
        }
        Ops::RemoveFile(temp_path);
        // The folder refuses the swap (a sticky folder, a file mounted there, a
        // file held open): the file itself may still be written.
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
