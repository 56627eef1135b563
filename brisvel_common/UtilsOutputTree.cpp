/*
 * Opens output files below one folder by walking each relative path one component at a time
 * through folder handles, so a link met on the way is reported instead of followed. Open rejects
 * ".." paths. Folder then resumes from the deepest subfolder already held open, looked up by its
 * '/'-joined key, and opens the rest; the leaf is created in the last one. Held subfolders live in
 * a most-recently-used list plus a map from key to list position, and the two must always change
 * together. When an open fails for lack of descriptors, CloseFoldersBut gives back every held
 * folder except the one in use, and the open is tried once more.
 */
#include "UtilsOutputTree.h"

#include <cerrno>
#include <vector>

#include "UtilsFile.h"

namespace {

// Shared by every tree in the process; set only through CountFolderOpensForTesting, and null
// otherwise.
uint64_t *folder_opens = nullptr;

void CountFolderOpen()
{
    if (folder_opens)
        ++*folder_opens;
}

// The process has no descriptor left, or the system none at all.
bool OutOfDescriptors()
{
    // Only meaningful straight after the failed open, while errno still holds that call's error.
    return errno == EMFILE || errno == ENFILE;
}

std::string Joined(const std::string &folder, const std::string &relative)
{
    // An empty folder gives the relative part alone, and a folder that already ends in a separator
    // gets none added: "out/" and "a/b" give "out/a/b".
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + relative;
    return folder + '/' + relative;
}

} // namespace

namespace Utils {

bool HasParentComponent(const std::string &relative)
{
    size_t start = 0;
    // The <= lets the text after the last separator be checked even when it is empty. Only a
    // component that is exactly ".." counts, so "..a" does not; for "a/../b" the second component
    // matches, and an empty text gives false.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool GetFileIdentity(const std::string &path, FileIdentity &identity)
{
    return platform::GetFileIdentity(path, identity);
}

void OutputTree::CountFolderOpensForTesting(uint64_t *counter)
{
    folder_opens = counter;
}

// The platform derives keep_ from kOpenSubfolders; no folder is opened here, only when the first
// file needs one.
OutputTree::OutputTree(const std::string &folder)
    : folder_(folder), keep_(platform::OutputFoldersToKeep(kOpenSubfolders))
{
}

OutputTree::~OutputTree()
{
    for (Subfolder &subfolder : subfolders_)
        platform::CloseOutputFolder(subfolder.folder);
    platform::CloseOutputFolder(root_);
}

platform::OutputFolder *OutputTree::Root()
{
    if (root_)
        return root_;
    // At most two attempts; the second runs only when the first failed for lack of descriptors,
    // after every held folder was closed to free some.
    for (int attempt = 0; attempt < 2 && !root_; attempt++) {
        if (attempt > 0) {
            if (!OutOfDescriptors())
                break;
            CloseFoldersBut(nullptr);
        }
        root_ = platform::OpenOutputFolder(folder_);
        // The folder and its parents are the caller's: made as any path is, links followed.
        if (!root_ && errno == ENOENT && CreatePath(folder_, true))
            root_ = platform::OpenOutputFolder(folder_);
    }
    // Counted once per successful open, not per call, since a cached root returns above.
    if (root_)
        CountFolderOpen();
    return root_;
}

void OutputTree::CloseFoldersBut(const platform::OutputFolder *in_use)
{
    // The map holds list iterators, so each entry leaves the map before its list node is erased;
    // the folder in use is skipped and stays cached.
    for (auto subfolder = subfolders_.begin(); subfolder != subfolders_.end();) {
        if (subfolder->folder == in_use) {
            ++subfolder;
            continue;
        }
        platform::CloseOutputFolder(subfolder->folder);
        subfolder_by_key_.erase(subfolder->key);
        subfolder = subfolders_.erase(subfolder);
    }
    // The root is kept when it is the folder in use, so a walk under way from it can continue.
    if (root_ != in_use) {
        platform::CloseOutputFolder(root_);
        root_ = nullptr;
    }
}

void OutputTree::Remember(const std::string &key, platform::OutputFolder *folder)
{
    // The least recently used goes; never the one just used, which is first.
    if (subfolders_.size() >= keep_) {
        Subfolder &oldest = subfolders_.back();
        platform::CloseOutputFolder(oldest.folder);
        subfolder_by_key_.erase(oldest.key);
        subfolders_.pop_back();
    }
    // Folder only remembers keys it did not find open, so no key is ever in the list twice.
    subfolders_.push_front(Subfolder{key, folder});
    subfolder_by_key_[key] = subfolders_.begin();
}

platform::OutputFolder *OutputTree::Folder(const std::string &relative, size_t leaf_start, Result &result,
                                           std::string &link_path)
{
    // The components on the way, and where each ends in the key and in relative.
    struct Component
    {
        size_t start, end, key_end;
    };
    std::vector<Component> components;
    std::string key;
    size_t start = 0;
    // leaf_start is just past the last separator, so every search here finds one; empty and "."
    // components are dropped. For "a\./b/c.bin" (leaf_start 6), the components are "a" (key_end 1)
    // and "b" (key_end 3), and key is "a/b".
    while (start < leaf_start) {
        const size_t end = relative.find_first_of("/\\", start);
        const size_t length = end - start;
        if (length != 0 && relative.compare(start, length, ".") != 0) {
            if (!key.empty())
                key += '/';
            key.append(relative, start, length);
            components.push_back(Component{start, end, key.size()});
        }
        start = end + 1;
    }

    // From the deepest folder still open; the root when none is.
    platform::OutputFolder *folder = nullptr;
    // opened ends as the number of leading components already open: the deepest cached prefix is
    // tried first and is moved to the front of the use order.
    size_t opened = components.size();
    for (; opened > 0; opened--) {
        auto known = subfolder_by_key_.find(key.substr(0, components[opened - 1].key_end));
        if (known != subfolder_by_key_.end()) {
            subfolders_.splice(subfolders_.begin(), subfolders_, known->second);
            folder = known->second->folder;
            break;
        }
    }
    // With nothing cached, the walk starts from the root with opened at 0.
    if (!folder && !(folder = Root()))
        return nullptr;

    for (; opened < components.size(); opened++) {
        const Component &component = components[opened];
        platform::OutputOpen how;
        const std::string name = relative.substr(component.start, component.end - component.start);
        platform::OutputFolder *subfolder = platform::OpenOutputSubfolder(folder, name, how);
        // The folders held open give their descriptors back; the one opened in stays.
        if (!subfolder && how == platform::OutputOpen::failed && OutOfDescriptors()) {
            CloseFoldersBut(folder);
            subfolder = platform::OpenOutputSubfolder(folder, name, how);
        }
        if (!subfolder) {
            if (how == platform::OutputOpen::link) {
                result = Result::link;
                // link_path is the folder joined with relative up to the end of the linked
                // component, for example "out/a/b" when "b" of "a/b/c.bin" is a link.
                link_path = Joined(folder_, relative.substr(0, component.end));
            }
            return nullptr;
        }
        CountFolderOpen();
        // Each new subfolder is cached under its prefix key as soon as it opens, so a later file
        // in the same folder or below resumes here.
        Remember(key.substr(0, component.key_end), subfolder);
        folder = subfolder;
    }
    return folder;
}

FILE *OutputTree::Open(const std::string &relative, const KeepFile &keep, Result &result, std::string &link_path)
{
    // Stays failed unless the platform reports another outcome below.
    result = Result::failed;
    if (HasParentComponent(relative)) {
        errno = EINVAL;
        return nullptr;
    }
    const size_t leaf_start = relative.find_last_of("/\\") + 1; // 0 without a separator
    platform::OutputFolder *folder = Folder(relative, leaf_start, result, link_path);
    if (!folder)
        return nullptr;

    const std::string leaf = relative.substr(leaf_start);
    platform::OutputOpen opened;
    FILE *file = platform::CreateOutputFile(folder, leaf, keep, opened);
    // Retried once, after every held folder except the file's own is closed.
    if (!file && opened == platform::OutputOpen::failed && OutOfDescriptors()) {
        CloseFoldersBut(folder);
        file = platform::CreateOutputFile(folder, leaf, keep, opened);
    }
    switch (opened) {
    case platform::OutputOpen::opened:
        // Callers write whole blocks: a buffer would only split them.
        setvbuf(file, nullptr, _IONBF, 0);
        result = Result::opened;
        break;
    case platform::OutputOpen::link:
        result = Result::link;
        // The leaf itself is a link here, so link_path is the whole output path.
        link_path = Joined(folder_, relative);
        break;
    case platform::OutputOpen::kept:
        result = Result::kept;
        break;
    case platform::OutputOpen::failed:
        break;
    }
    return file;
}

} // namespace Utils
