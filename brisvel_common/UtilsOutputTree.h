// Output files below one folder, never written through a symbolic link (on
// Windows: any reparse point) at or below it; the folder itself may be a link,
// as users point output folders at other disks. The folders used last stay
// open for the files that follow, a few whatever the tree, fewer where the
// process may have few files open; out of descriptors, the tree gives back
// those it holds and tries again.
#ifndef BRISVEL_UTILS_OUTPUT_TREE_H
#define BRISVEL_UTILS_OUTPUT_TREE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <unordered_map>

#include "platform.h"

namespace Utils {

using FileIdentity = platform::FileIdentity;
using KeepFile = platform::KeepFile;

// What tells two paths to the same file apart; links followed. False when the
// path cannot be examined.
bool GetFileIdentity(const std::string &path, FileIdentity &identity);

// True when a '/' or '\\' separated relative path has a ".." component, which
// would climb out of the folder it is taken in.
bool HasParentComponent(const std::string &relative);

class OutputTree
{
public:
    enum class Result
    {
        opened,
        failed, // errno set
        link,   // a link on the way; nothing was touched
        kept,   // an existing file to keep; nothing was touched
    };

    // folder: '/' or '\\' separated; empty for the current folder. Made, with
    // its parents, when the first file needs it.
    explicit OutputTree(const std::string &folder);
    ~OutputTree();
    OutputTree(const OutputTree &) = delete;
    OutputTree &operator=(const OutputTree &) = delete;

    // Opens `relative` (below the folder; '/' or '\\' separated, no "..") for
    // binary writing, unbuffered: created, or emptied when it exists (one with
    // other hard links is replaced by a new file); missing folders on the way
    // are made. An existing file that keep asks to keep is refused (kept), and
    // so is any link on the way (link: link_path, the folder followed by the
    // relative part up to the link, names it).
    FILE *Open(const std::string &relative, const KeepFile &keep, Result &result, std::string &link_path);

    // Closes every folder the tree holds open, for a caller out of
    // descriptors; each is opened again, by its name, when a file needs it.
    void CloseFolders() { CloseFoldersBut(nullptr); }

    // Folders below the root held open at most: each may hold a descriptor.
    static constexpr size_t kOpenSubfolders = 32;
    // Lets a test count the folders that trees open (null: none).
    static void CountFolderOpensForTesting(uint64_t *counter);

private:
    struct Subfolder
    {
        std::string key; // relative path, '/' separated
        platform::OutputFolder *folder;
    };

    platform::OutputFolder *Root();
    // The folder named by relative up to leaf_start, opened or made below the root.
    platform::OutputFolder *Folder(const std::string &relative, size_t leaf_start, Result &result,
                                   std::string &link_path);
    void Remember(const std::string &key, platform::OutputFolder *folder);
    void CloseFoldersBut(const platform::OutputFolder *in_use);

    std::string folder_;
    size_t keep_; // subfolders held open at most
    platform::OutputFolder *root_ = nullptr;
    // Most recently used first.
    std::list<Subfolder> subfolders_;
    std::unordered_map<std::string, std::list<Subfolder>::iterator> subfolder_by_key_;
};

} // namespace Utils

#endif
