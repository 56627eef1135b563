// Internal to UtilsFile.cpp, UtilsWide.cpp and UtilsRewriteRecovery.cpp: making
// the folders of a path, writing a whole file so that a failed write leaves the
// old file as it was, and settling the copy that a cut-off rewrite left, written
// once for byte-string and 16-bit paths. `Ops` names the path type and its
// platform calls:
//   Path                                  the path string type
//   OpenForWrite(path)                    the file opened "wb", or null with errno
//   OpenForUpdate(path)                   the file opened "r+b", or null with errno
//   MakeFolder(path)                      one folder; true when made or already there
//   NameStart(path)                       where the last component begins
//   GetWriteRoute(path, target)           as platform::GetWriteRoute
//   CreateReplacementFile(target, temp)   as platform::CreateReplacementFile
//   GetBackupFilePaths(target, places)    as platform::GetBackupFilePaths
//   WhyNoCopyAt(place, folder_itself)     as platform::WhyNoCopyAt
//   CreateBackupFile(path, target, temp)  as platform::CreateBackupFile
//   RenameNoReplace(old_path, new_path)   as platform::RenameNoReplace
//   OpenBackupFile(path, target_file)     as platform::OpenBackupFile
//   OpenFileToRestore(path)               as platform::OpenFileToRestore
//   NameLeadsToFile(path, file)           as platform::NameLeadsToFile
//   RemoveFileWithIdentity(path, id)      as platform::RemoveFileWithIdentity
//   GetFileIdentity(path, id)             as platform::GetFileIdentity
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
#include <vector>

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
// path with create_last). '/' and '\\' both separate; the separators are
// found through Ops::NameStart, so that in a double-byte code page the second
// byte of a character is never taken for one.
template <class Ops>
bool CreatePath(const typename Ops::Path &path, bool create_last)
{
    std::vector<size_t> separators;
    for (size_t end = path.size(); end > 0;) {
        const size_t start = Ops::NameStart(path.substr(0, end));
        if (start == 0)
            break;
        separators.push_back(start - 1);
        end = start - 1;
    }

    size_t component_start = 0;
    for (auto it = separators.rbegin(); it != separators.rend(); ++it) {
        const size_t pos = *it;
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

// The one file a whole-file write may reach: the file of that identity (the
// one its caller locked). Where the name leads to another file at the last
// step before the write, or the swap, nothing is written, nothing is printed
// and elsewhere is set.
struct ExpectedFile
{
    platform::FileIdentity identity;
    bool elsewhere = false;
};

// True when what was found (known: an identity could be had) is the
// expected file; sets elsewhere otherwise.
inline bool IsExpected(bool known, const platform::FileIdentity &now, ExpectedFile &expected)
{
    if (known && now == expected.identity)
        return true;
    expected.elsewhere = true;
    errno = EEXIST;
    return false;
}

// True unless a file is expected and the name (links followed) leads to
// another one, or to none; sets elsewhere then.
template <class Ops>
bool NameLeadsToExpected(const typename Ops::Path &path, ExpectedFile *expected)
{
    platform::FileIdentity now;
    return !expected || IsExpected(Ops::GetFileIdentity(path, now), now, *expected);
}

// The same for the open file that is about to be written.
inline bool IsExpectedFile(FILE *file, ExpectedFile *expected)
{
    platform::FileIdentity now;
    return !expected || IsExpected(platform::GetOpenFileIdentity(file, now), now, *expected);
}

// The copy of a target's old content while it is overwritten in place.
template <class Ops>
struct BackupCopy
{
    FileHandle file;
    typename Ops::Path path;
    platform::FileIdentity identity;
    rewrite_journal::Copy header;
};

// Removes a copy that must not be applied again, if its name still leads to it
// (closed first: Windows removes no open file). One the folder keeps is marked
// spent instead, so that no later run puts its old content back.
template <class Ops>
bool DiscardCopy(FileHandle &copy, const typename Ops::Path &copy_path)
{
    platform::FileIdentity identity;
    const bool known = platform::GetOpenFileIdentity(copy.get(), identity);
    copy.reset();
    if (known && Ops::RemoveFileWithIdentity(copy_path, identity))
        return true;
    FileHandle again(known ? Ops::OpenBackupFile(copy_path, nullptr) : nullptr);
    platform::FileIdentity again_identity;
    return again && platform::GetOpenFileIdentity(again.get(), again_identity) && again_identity == identity &&
           rewrite_journal::MarkSpent(again.get());
}

// True the first time this run speaks of the copy open as `copy` at the place
// named `place`: its line is said once per run, however often a start and the
// rewrites after it meet it. The place and the birth time tell a copy apart
// from another that took a removed one's file number.
inline bool FirstMentionOf(const std::string &place, FILE *copy)
{
    struct Mention
    {
        std::string place;
        platform::FileIdentity identity;
        uint64_t birth;
    };
    static std::vector<Mention> mentioned;
    Mention mention{place, {}, 0};
    platform::LastingFileIdentity lasting;
    if (!platform::GetOpenFileIdentity(copy, mention.identity) || !platform::GetOpenFileLastingIdentity(copy, lasting))
        return true;
    mention.birth = lasting.birth;
    for (const Mention &known : mentioned) {
        if (known.place == mention.place && known.identity == mention.identity && known.birth == mention.birth)
            return false;
    }
    mentioned.push_back(mention);
    return true;
}

// What became of the copy at one place.
enum class Settled
{
    none,      // nothing of ours there, or a copy that was never needed (removed)
    restored,  // the old content is back in place, the copy removed
    finished,  // the rewrite had been done: the copy removed
    kept,      // the file was changed since: the copy left where it is, and said so
    unchecked, // the copy (or the file) could not be read or checked: left as it is
    failed,    // the old content could not be put back: the copy kept, and said so
};

// Settles the copy at copy_path that a cut-off rewrite of the target may have
// left. file is the target, opened once without following a link (null when
// that failed, errno in open_error): it is checked, and written, only through
// that handle. The copy is put back only onto that same file and only over
// pieces of the old content and of what its rewrite wrote. Only for a caller
// that keeps other writers of the target away. path is the target as the user
// named it, for messages. beside: copy_path is the place beside the target,
// not one in the user's folders for copies.
template <class Ops>
Settled SettleCopy(const typename Ops::Path &path, const typename Ops::Path &target, FILE *file, int open_error,
                   const typename Ops::Path &copy_path, bool beside, int &error)
{
    error = 0;
    if (copy_path.empty())
        return Settled::none;
    FileHandle copy(Ops::OpenBackupFile(copy_path, file));
    if (!copy) {
        error = errno;
        // No file, a link or a file that neither the target's owner, this user
        // nor the administrator made: no copy of ours; nor is one in a user's
        // folder this user cannot enter or that is no folder (another user's).
        // Any other failure hides what may be the only good copy.
        const bool ours_unseen = !beside && (error == EACCES || error == ENOTDIR);
        if (error == ENOENT || error == ELOOP || error == EPERM || ours_unseen)
            return Settled::none;
        // Nothing at the name (the open failed for the run's own want, such as
        // of descriptors) hides no copy either.
        platform::FileIdentity at_name;
        if (!Ops::GetFileIdentity(copy_path, at_name) && errno == ENOENT)
            return Settled::none;
        return Settled::unchecked;
    }
    rewrite_journal::Copy header;
    switch (rewrite_journal::Inspect(copy.get(), header)) {
    case rewrite_journal::State::foreign:
        return Settled::none;
    case rewrite_journal::State::torn:
    case rewrite_journal::State::spent:
        // A torn copy was never followed by a write to the target.
        DiscardCopy<Ops>(copy, copy_path);
        return Settled::none;
    case rewrite_journal::State::old_format:
        error = 0;
        if (FirstMentionOf(Ops::TextForMessage(copy_path), copy.get()))
            DebugPrintf("\"%s\", a copy of the old content of \"%s\" made by an older version, cannot be checked "
                        "against it, so it was not put back; the old content is kept there after 64 bytes, and "
                        "removing that copy lets rewrites go on.\n",
                        Ops::TextForMessage(copy_path).c_str(), Ops::TextForMessage(path).c_str());
        return Settled::unchecked;
    case rewrite_journal::State::live:
        break;
    }

    rewrite_journal::Match match = rewrite_journal::Match::other;
    platform::LastingFileIdentity identity;
    if (!file) {
        error = open_error;
        return Settled::unchecked;
    }
    if (!platform::GetOpenFileLastingIdentity(file, identity) ||
        !rewrite_journal::Compare(header, file, identity, match)) {
        error = errno;
        return Settled::unchecked;
    }
    if (match == rewrite_journal::Match::ours) {
        rewrite_journal::RunCheckedHookForTesting();
        // Another file may have been put at the name since it was opened.
        if (!Ops::NameLeadsToFile(target, file))
            match = rewrite_journal::Match::other;
    }
    if (match == rewrite_journal::Match::other) {
        if (FirstMentionOf(Ops::TextForMessage(copy_path), copy.get()))
            DebugPrintf("\"%s\" was changed since a rewrite of it was cut off, so its old content was not put "
                        "back; it is kept in \"%s\" after %llu bytes, and removing that copy lets rewrites go on "
                        "in its place.\n",
                        Ops::TextForMessage(path).c_str(), Ops::TextForMessage(copy_path).c_str(),
                        static_cast<unsigned long long>(header.content_offset));
        return Settled::kept;
    }
    if (match == rewrite_journal::Match::finished) {
        DiscardCopy<Ops>(copy, copy_path);
        return Settled::finished;
    }
    // In place, so that every other link of the file sees the old content again.
    if (!rewrite_journal::Restore(copy.get(), header, file)) {
        error = errno;
        DebugPrintf("Could not undo an interrupted rewrite of \"%s\" (%s); its old content is kept in \"%s\".\n",
                    Ops::TextForMessage(path).c_str(), strerror(error), Ops::TextForMessage(copy_path).c_str());
        return Settled::failed;
    }
    DiscardCopy<Ops>(copy, copy_path);
    UserPrintf("An interrupted rewrite of \"%s\" was undone.\n", Ops::TextForMessage(path).c_str());
    return Settled::restored;
}

// Before a rewrite of the target by either route: a copy that a cut-off rewrite
// left is put back or removed first, or, where it cannot be read or checked,
// the rewrite is refused (false, errno set), since that copy may be the only
// good one.
template <class Ops>
bool SettleCopiesBeforeRewrite(const typename Ops::Path &path, const typename Ops::Path &target, bool show_error)
{
    std::vector<typename Ops::Path> places;
    Ops::GetBackupFilePaths(target, places);
    FileHandle file(Ops::OpenFileToRestore(target));
    const int open_error = file ? 0 : errno;
    for (size_t at = 0; at < places.size(); at++) {
        const typename Ops::Path &place = places[at];
        int error = 0;
        const Settled settled = SettleCopy<Ops>(path, target, file.get(), open_error, place, at == 0, error);
        if (settled == Settled::unchecked || settled == Settled::failed) {
            // One whose old content could not be put back is the one to keep.
            if (show_error)
                DebugPrintf("\"%s\" was not rewritten: \"%s\", the copy of its old content that an earlier "
                            "rewrite left, cannot be read or checked%s%s%s%s.\n",
                            Ops::TextForMessage(path).c_str(), Ops::TextForMessage(place).c_str(),
                            error != 0 ? " (" : "", error != 0 ? strerror(error) : "", error != 0 ? ")" : "",
                            settled == Settled::unchecked ? "; removing that copy lets rewrites go on" : "");
            errno = error != 0 ? error : EEXIST;
            return false;
        }
    }
    return true;
}

// Why no place took the copy: the last place tried and why (what stands in the
// way: its folder, or a file at its name), a copy that a cut-off rewrite left
// (kept, or of the previous format) holding a place, and a file with no whole
// copy in it (another program's, or an older version's that a kill cut off)
// holding one of the user's folders' places. `last` stays empty where a place
// took the copy but could not hold it all.
template <class Ops>
struct NoPlaceForCopy
{
    typename Ops::Path last;
    std::string why;
    bool folder = false;        // the folder of `last` stands in the way
    bool folder_itself = false; // ... itself, not what holds it
    typename Ops::Path held;
    typename Ops::Path blocked;
    typename Ops::Path beside_taken; // another file at the copy's name beside the target
};

// The refusal of a rewrite for which no place could take the copy: what stood
// in the way, and what lets the rewrite go on.
template <class Ops>
void ReportNoPlaceForCopy(const typename Ops::Path &path, const typename Ops::Path &target,
                          const NoPlaceForCopy<Ops> &refusal)
{
    typename Ops::Path folder = refusal.last.substr(0, Ops::NameStart(refusal.last));
    const bool beside = folder == target.substr(0, Ops::NameStart(target));
    // Named as the user names a folder: without its separator, but for a root.
    if (folder.size() > 1 && folder[folder.size() - 2] != ':')
        folder.pop_back();
    std::string text = "\"" + Ops::TextForMessage(path) + "\" was not rewritten: no place could take the copy of its "
                       "old content; the last one tried, ";
    text += refusal.folder ? "the folder \"" + Ops::TextForMessage(folder) + "\""
                           : "\"" + Ops::TextForMessage(refusal.last) + "\"";
    text += ": " + refusal.why + ".";
    if (refusal.folder) {
        text += " A folder for the copy that you may write lets the rewrite go on: the index's own";
        if (!refusal.beside_taken.empty())
            text += " once \"" + Ops::TextForMessage(refusal.beside_taken) +
                    "\", another file at the copy's name, is moved away";
#ifndef _WIN32
        text += ", XDG_STATE_HOME set to a folder of yours that a reboot keeps";
#endif
        if (refusal.folder_itself && !beside)
            text += ", or \"" + Ops::TextForMessage(folder) + "\" removed or made yours";
        text += ".";
    }
    if (!refusal.held.empty())
        text += " Removing \"" + Ops::TextForMessage(refusal.held) +
                "\", the copy that a cut-off rewrite left, lets rewrites go on.";
    if (!refusal.blocked.empty())
        text += " Removing \"" + Ops::TextForMessage(refusal.blocked) +
                "\", which has the copy's name but holds no whole copy, lets rewrites go on; it was left as it is.";
    DebugPrintf("%s\n", text.c_str());
}

// Makes the copy of the target's first old_size bytes and puts it on disk, file
// and folder, before the target is touched: under a fixed name beside the
// target, else in the first of the user's folders for copies that can keep
// it, where it appears whole or not at all. A name held by another program's
// file, or by a copy kept for a file changed since, is passed over; a torn or
// spent copy of ours goes first (or is used again where its folder lets
// nothing go). A disk that fills beside the target may leave room in the
// user's folder, but the user's folders after that are no better.
// False with errno set, and what stood in the way in `refusal`.
template <class Ops>
bool MakeBackupCopy(const typename Ops::Path &target, FILE *file, uint64_t old_size, const void *buf,
                    uint64_t size, BackupCopy<Ops> &copy, NoPlaceForCopy<Ops> &refusal)
{
    platform::LastingFileIdentity identity;
    if (!platform::GetOpenFileLastingIdentity(file, identity))
        return false;
    std::vector<typename Ops::Path> places;
    Ops::GetBackupFilePaths(target, places);
    int error = EEXIST;
    for (size_t at = 0; at < places.size(); at++) {
        const typename Ops::Path &place = places[at];
        if (place.empty())
            continue;
        refusal.last = place;
        refusal.folder = refusal.folder_itself = false;
        if (at > 0) {
            refusal.why = Ops::WhyNoCopyAt(place, refusal.folder_itself);
            if (!refusal.why.empty()) {
                refusal.folder = true;
                error = EPERM;
                continue;
            }
        }
        typename Ops::Path made;
        FileHandle backup(Ops::OpenBackupFile(place, file));
        if (!backup && errno != ENOENT) {
            // A link, another user's file, or one that cannot be opened.
            error = errno == ELOOP || errno == EPERM ? EEXIST : errno;
            refusal.why = error == EEXIST ? "another file has its name" : strerror(error);
            if (error == EEXIST && at == 0)
                refusal.beside_taken = place;
            continue;
        }
        if (backup) {
            rewrite_journal::Copy ignored;
            const rewrite_journal::State state = rewrite_journal::Inspect(backup.get(), ignored);
            if (state != rewrite_journal::State::torn && state != rewrite_journal::State::spent) {
                const bool ours = state == rewrite_journal::State::live || state == rewrite_journal::State::old_format;
                if (ours && refusal.held.empty())
                    refusal.held = place;
                // The user's folders for copies are theirs: what lies there
                // is theirs to remove.
                if (!ours && at > 0 && refusal.blocked.empty())
                    refusal.blocked = place;
                if (!ours && at == 0)
                    refusal.beside_taken = place;
                refusal.why = ours ? "a copy that a cut-off rewrite left has its name" : "another file has its name";
                error = EEXIST;
                continue;
            }
            platform::FileIdentity spent;
            if (!platform::GetOpenFileIdentity(backup.get(), spent)) {
                error = errno;
                refusal.why = strerror(error);
                continue;
            }
            backup.reset();
            if (!Ops::RemoveFileWithIdentity(place, spent)) {
                backup.reset(Ops::OpenBackupFile(place, file));
                platform::FileIdentity again;
                if (!backup || !platform::GetOpenFileIdentity(backup.get(), again) || !(again == spent)) {
                    refusal.why = "another file has its name";
                    error = EEXIST;
                    continue;
                }
                made = place;
            }
        }
        if (!backup)
            backup.reset(Ops::CreateBackupFile(place, target, made));
        if (!backup) {
            // The folder takes no new file.
            error = errno;
            refusal.why = strerror(error);
            refusal.folder = refusal.folder_itself = true;
            continue;
        }
        platform::FileIdentity backup_identity;
        bool renamed = false;
        bool placed = platform::GetOpenFileIdentity(backup.get(), backup_identity) &&
                      rewrite_journal::Write(backup.get(), file, old_size, identity, buf, size, copy.header) &&
                      (made == place || (renamed = Ops::RenameNoReplace(made, place)));
        if (renamed) {
            // Opened again at its name: the file written, unless another user who
            // may change the folder swapped the temporary meanwhile. (Wine forgets
            // the volume of a handle whose file was renamed.)
            FileHandle at_name(Ops::OpenBackupFile(place, file));
            platform::FileIdentity named;
            if (!at_name) {
                // A link or another's file now at its name, else the system's
                // reason (too many open files).
                placed = false;
                if (errno == ELOOP || errno == EPERM || errno == ENOENT)
                    errno = EEXIST;
            } else if (!platform::GetOpenFileIdentity(at_name.get(), named)) {
                placed = false;
            } else if (!(named == backup_identity)) {
                placed = false;
                errno = EEXIST;
            } else {
                backup = std::move(at_name);
            }
        }
        if (placed) {
            Ops::SyncFolderOf(place);
            copy.file = std::move(backup);
            copy.path = place;
            copy.identity = backup_identity;
            return true;
        }
        error = errno;
        refusal.last.clear();
        backup.reset();
        // Ours is at the copy's name once renamed; another's there is left.
        Ops::RemoveFileWithIdentity(renamed ? place : made, backup_identity);
        if (at > 0)
            break;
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
    if (Ops::RemoveFileWithIdentity(copy.path, copy.identity))
        return true;
    FileHandle again(Ops::OpenBackupFile(copy.path, nullptr));
    platform::FileIdentity identity;
    return again && platform::GetOpenFileIdentity(again.get(), identity) && identity == copy.identity &&
           rewrite_journal::MarkSpent(again.get());
}

// Overwrites the target in place, for files that must keep what they are (other
// hard links, a folder that takes no new file). A complete copy of the old
// content is on disk first and is put back should the overwrite fail, here or,
// after a kill or a power cut, by the next run; when no copy can be kept the
// target is not touched.
template <class Ops>
uint64_t WriteUpdating(const typename Ops::Path &path, const typename Ops::Path &target, const void *buf,
                       uint64_t size, bool show_error, ExpectedFile *expected = nullptr)
{
    FileHandle file(Ops::OpenForUpdate(target));
    if (!file) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    // On the very handle written: whatever the name does after, this is the file.
    if (!IsExpectedFile(file.get(), expected))
        return kAllOnes;
    off_t end = -1;
    if (fseeko(file.get(), 0, SEEK_END) == 0)
        end = ftello(file.get());
    if (end < 0) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    const uint64_t old_size = static_cast<uint64_t>(end);

    BackupCopy<Ops> copy;
    NoPlaceForCopy<Ops> refusal;
    if (!MakeBackupCopy<Ops>(target, file.get(), old_size, buf, size, copy, refusal)) {
        const int error = errno;
        // That says why; the index itself could be opened.
        if (!refusal.last.empty()) {
            if (show_error)
                ReportNoPlaceForCopy<Ops>(path, target, refusal);
        } else {
            ReportWriteFailure<Ops>(path, show_error, error);
        }
        errno = error;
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
        copy.file.reset(Ops::OpenBackupFile(copy.path, file.get()));
        written = 0;
    }

    const int error = errno;
    const bool restored = copy.file &&
                          (!touched || rewrite_journal::Restore(copy.file.get(), copy.header, file.get())) &&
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
                        const void *buf, uint64_t size, bool show_error, ExpectedFile *expected = nullptr)
{
    const bool exists = route != platform::WriteRoute::create;
    typename Ops::Path temp_path;
    FILE *file = Ops::CreateReplacementFile(target, temp_path);
    if (!file) {
        // A folder that takes no new file, an owner we cannot give the new one.
        if (exists)
            return WriteUpdating<Ops>(path, target, buf, size, show_error, expected);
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
    if (ok && !NameLeadsToExpected<Ops>(target, expected)) {
        Ops::RemoveFile(temp_path);
        return kAllOnes;
    }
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
            return WriteUpdating<Ops>(path, target, buf, size, show_error, expected);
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

// Count of bytes written, all ones when the file cannot be opened. With an
// expected file, only that file is written, and only where it can be
// rewritten whole or in place.
template <class Ops>
uint64_t WriteFileST(const typename Ops::Path &path, const void *buf, uint64_t size, bool show_error,
                     bool build_path, ExpectedFile *expected = nullptr)
{
    if (build_path && !CreatePath<Ops>(path, false)) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }

    typename Ops::Path target;
    const platform::WriteRoute route = Ops::GetWriteRoute(path, target);
    // Before anything is made or settled beside a file that may not be the one.
    if (expected && ((route != platform::WriteRoute::update && route != platform::WriteRoute::replace) ||
                     !NameLeadsToExpected<Ops>(target, expected))) {
        expected->elsewhere = true;
        return kAllOnes;
    }
    if ((route == platform::WriteRoute::update || route == platform::WriteRoute::replace) &&
        !SettleCopiesBeforeRewrite<Ops>(path, target, show_error)) {
        ReportWriteFailure<Ops>(path, show_error, errno);
        return kAllOnes;
    }
    switch (route) {
    case platform::WriteRoute::stream:
        return WriteInPlace<Ops>(path, buf, size, show_error);
    case platform::WriteRoute::update:
        return WriteUpdating<Ops>(path, target, buf, size, show_error, expected);
    case platform::WriteRoute::create:
    case platform::WriteRoute::replace:
        break;
    }
    return WriteReplacing<Ops>(path, target, route, buf, size, show_error, expected);
}

template <class Ops>
bool WriteFileBool(const typename Ops::Path &path, const void *buf, uint64_t size, bool show_error,
                   bool build_path, ExpectedFile *expected = nullptr)
{
    uint64_t count = WriteFileST<Ops>(path, buf, size, show_error, build_path, expected);
    if (count == kAllOnes || (expected && expected->elsewhere))
        return false; // already reported, or the caller tells
    if (count == size)
        return true;
    ReportWriteFailure<Ops>(path, show_error, errno);
    return false;
}

} // namespace file_write

#endif
