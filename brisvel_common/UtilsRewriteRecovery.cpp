#include "UtilsRewriteRecovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "FileHandle.h"
#include "HelperFileName.h"
#include "RewriteJournal.h"
#include "debug.h"
#include "platform.h"

namespace {

// The file a rewrite of path writes, as the writer names it; false when there
// is no regular file there, so nothing to put back or clean up after.
bool TargetOf(const std::string &path, std::string &target)
{
    const platform::WriteRoute route = platform::GetWriteRoute(path, target);
    return route == platform::WriteRoute::replace || route == platform::WriteRoute::update;
}

bool IsRegularFile(const std::string &path)
{
    platform::FileStatus status;
    return platform::GetFileStatus(path, status) && status.is_regular;
}

// The temporaries that cut-off replacements of target left beside it.
std::vector<std::string> LeftTemporaries(const std::string &target)
{
    std::vector<std::string> found;
    const std::string folder = target.substr(0, platform::NameStartOf(target));
    uint32_t error = 0;
    platform::DirListing *listing = platform::OpenDirListing(folder, error);
    if (!listing)
        return found;
    std::string name;
    bool is_dir = false, is_link = false;
    while (platform::ReadDirListing(listing, name, is_dir, is_link)) {
        if (!is_dir && !is_link && platform::IsReplacementFileName(target, name))
            found.push_back(folder + name);
    }
    platform::CloseDirListing(listing);
    return found;
}

// Removes a copy that must not be applied again (closed first: Windows removes
// no open file); one the folder keeps is marked spent instead.
void Discard(FileHandle &copy, const std::string &copy_path, const std::string &target, bool spent)
{
    copy.reset();
    if (platform::RemoveRegularFile(copy_path)) {
        platform::SyncFolderOf(copy_path);
        return;
    }
    FileHandle again(spent ? nullptr : platform::OpenBackupFile(copy_path, target));
    if (again)
        rewrite_journal::MarkSpent(again.get());
}

// Puts the old content of one copy back; false when the copy is live and that failed.
bool UndoFrom(const std::string &path, const std::string &target, const std::string &copy_path)
{
    FileHandle copy(platform::OpenBackupFile(copy_path, target));
    if (!copy)
        return true; // none there, or not ours
    uint64_t old_size = 0;
    switch (rewrite_journal::Inspect(copy.get(), old_size)) {
    case rewrite_journal::State::foreign:
        return true;
    case rewrite_journal::State::torn:
        // A torn copy was never followed by a write to the target.
        Discard(copy, copy_path, target, false);
        return true;
    case rewrite_journal::State::spent:
        Discard(copy, copy_path, target, true);
        return true;
    case rewrite_journal::State::live:
        break;
    }

    // In place, so that every other link of the file sees the old content again.
    FileHandle file(fopen(target.c_str(), "r+b"));
    if (!file || !rewrite_journal::Restore(copy.get(), file.get(), old_size)) {
        const int error = errno;
        DebugPrintf("Could not undo an interrupted rewrite of \"%s\" (%s); its old content is kept in \"%s\".\n",
                    path.c_str(), strerror(error), copy_path.c_str());
        return false;
    }
    file.reset();
    Discard(copy, copy_path, target, false);
    UserPrintf("An interrupted rewrite of \"%s\" was undone.\n", path.c_str());
    return true;
}

} // namespace

bool Utils::HasInterruptedRewrite(const std::string &path)
{
    std::string target;
    if (!TargetOf(path, target))
        return false;
    std::string beside, in_temp;
    platform::GetBackupFilePaths(target, beside, in_temp);
    return IsRegularFile(beside) || IsRegularFile(in_temp) || !LeftTemporaries(target).empty();
}

bool Utils::UndoInterruptedRewrite(const std::string &path)
{
    std::string target;
    if (!TargetOf(path, target))
        return true;
    std::string beside, in_temp;
    platform::GetBackupFilePaths(target, beside, in_temp);
    bool undone = true;
    for (const std::string &copy_path : {beside, in_temp}) {
        if (!copy_path.empty() && !UndoFrom(path, target, copy_path))
            undone = false;
    }
    for (const std::string &temporary : LeftTemporaries(target))
        platform::RemoveRegularFile(temporary);
    return undone;
}
