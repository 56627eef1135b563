#include "UtilsRewriteRecovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FileHandle.h"
#include "FileWriteShared.h"
#include "debug.h"
#include "platform.h"

namespace {

void (*folder_listed_hook)(const std::string &folder) = nullptr;

// The calls of the copy's settlement, for byte-string paths.
struct RecoveryOps
{
    using Path = std::string;

    static FILE *OpenBackupFile(const Path &path, FILE *target) { return platform::OpenBackupFile(path, target); }
    static bool NameLeadsToFile(const Path &path, FILE *file) { return platform::NameLeadsToFile(path, file); }
    static bool RemoveFileWithIdentity(const Path &path, const platform::FileIdentity &identity)
    {
        return platform::RemoveFileWithIdentity(path, identity);
    }
    static bool GetFileIdentity(const Path &path, platform::FileIdentity &identity)
    {
        return platform::GetFileIdentity(path, identity);
    }
    static const Path &TextForMessage(const Path &path) { return path; }
};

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

// The folder of target, with its separator: where its temporaries lie.
std::string FolderOf(const std::string &target)
{
    return target.substr(0, platform::NameStartOf(target));
}

// The temporaries that cut-off writes left beside each of bases (a target, or a
// copy's place), found[i] for bases[i]. Each folder is listed once for every
// base in it: with many files beside the index, a listing is most of what a
// start costs.
std::vector<std::vector<std::string>> LeftTemporaries(const std::vector<std::string> &bases)
{
    std::vector<std::vector<std::string>> found(bases.size());
    std::vector<bool> looked_for(bases.size(), false);
    for (size_t first = 0; first < bases.size(); first++) {
        if (looked_for[first] || bases[first].empty())
            continue;
        const std::string folder = FolderOf(bases[first]);
        std::vector<size_t> in_folder;
        for (size_t at = first; at < bases.size(); at++) {
            if (!looked_for[at] && !bases[at].empty() && FolderOf(bases[at]) == folder) {
                looked_for[at] = true;
                in_folder.push_back(at);
            }
        }
        if (folder_listed_hook)
            folder_listed_hook(folder);
        uint32_t error = 0;
        DirListingHandle listing(platform::OpenDirListing(folder, error));
        if (!listing)
            continue;
        std::string name;
        bool is_dir = false, is_link = false;
        while (platform::ReadDirListing(listing.get(), name, is_dir, is_link)) {
            if (is_dir || is_link)
                continue;
            for (size_t at : in_folder) {
                if (platform::IsReplacementFileName(bases[at], name))
                    found[at].push_back(folder + name);
            }
        }
    }
    return found;
}

// The places of the target's copies, then the target itself: every name whose
// temporaries a cut-off write may have left.
std::vector<std::string> HelperBases(const std::string &target)
{
    std::vector<std::string> bases;
    platform::GetBackupFilePaths(target, bases);
    bases.push_back(target);
    return bases;
}

// Removes a temporary only while its name leads to the regular file of ours
// that was looked at.
void RemoveTemporary(const std::string &temporary, FILE *target)
{
    FileHandle file(platform::OpenBackupFile(temporary, target));
    platform::FileIdentity identity;
    if (!file || !platform::GetOpenFileIdentity(file.get(), identity))
        return;
    file.reset();
    platform::RemoveFileWithIdentity(temporary, identity);
}

} // namespace

bool Utils::HasInterruptedRewrite(const std::string &path)
{
    std::string target;
    if (!TargetOf(path, target))
        return false;
    const std::vector<std::string> bases = HelperBases(target);
    for (size_t at = 0; at + 1 < bases.size(); at++) {
        if (!bases[at].empty() && IsRegularFile(bases[at]))
            return true;
    }
    for (const std::vector<std::string> &temporaries : LeftTemporaries(bases)) {
        if (!temporaries.empty())
            return true;
    }
    return false;
}

bool Utils::UndoInterruptedRewrite(const std::string &path)
{
    std::string target;
    if (!TargetOf(path, target))
        return true;
    const std::vector<std::string> bases = HelperBases(target);
    // Opened once, no link followed: what is checked is what is written.
    FileHandle file(platform::OpenFileToRestore(target));
    const int open_error = file ? 0 : errno;
    bool undone = true;
    for (size_t at = 0; at + 1 < bases.size(); at++) {
        const std::string &place = bases[at];
        int error = 0;
        switch (file_write::SettleCopy<RecoveryOps>(path, target, file.get(), open_error, place, at == 0, error)) {
        case file_write::Settled::unchecked:
            if (error != 0)
                DebugPrintf("\"%s\", the copy of the old content of \"%s\" that a cut-off rewrite left, cannot be "
                            "read or checked (%s); it was left as it is.\n",
                            place.c_str(), path.c_str(), strerror(error));
            undone = false;
            break;
        case file_write::Settled::failed:
            undone = false;
            break;
        default:
            break;
        }
    }
    // Those of a copy cut off before it was whole (it never reached its
    // name), and those of a replacement cut off before its swap.
    for (const std::vector<std::string> &temporaries : LeftTemporaries(bases)) {
        for (const std::string &temporary : temporaries)
            RemoveTemporary(temporary, file.get());
    }
    return undone;
}

Utils::RewriteHelperFiles::RewriteHelperFiles(const std::string &path)
{
    rewritten_ = platform::GetWriteRoute(path, target_) != platform::WriteRoute::stream;
    if (rewritten_)
        platform::GetBackupFilePaths(target_, copies_);
}

bool Utils::RewriteHelperFiles::Holds(const std::string &name, const platform::FileIdentity &identity) const
{
    if (!rewritten_)
        return false;
    platform::FileIdentity helper;
    for (const std::string &copy : copies_) {
        if (!copy.empty() && platform::GetFileIdentity(copy, helper) && helper == identity)
            return true;
        // A copy not yet whole, under its temporary name.
        if (!copy.empty() && platform::IsReplacementFileName(copy, name) &&
            platform::GetFileIdentity(FolderOf(copy) + name, helper) && helper == identity)
            return true;
    }
    return platform::IsReplacementFileName(target_, name) &&
           platform::GetFileIdentity(FolderOf(target_) + name, helper) && helper == identity;
}

void Utils::SetFolderListedHookForTesting(void (*hook)(const std::string &folder))
{
    folder_listed_hook = hook;
}
