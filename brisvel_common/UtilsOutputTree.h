// Output files below one folder, never written through a symbolic link (on
// Windows: any reparse point) at or below it; the folder itself may be a link,
// as users point output folders at other disks. Folders are opened once and
// kept for the files that follow.
#ifndef BRISVEL_UTILS_OUTPUT_TREE_H
#define BRISVEL_UTILS_OUTPUT_TREE_H

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform.h"

namespace Utils {

using FileIdentity = platform::FileIdentity;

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
    // binary writing, unbuffered: created, or emptied when it exists; missing
    // folders on the way are made. An existing file whose identity is in keep
    // is refused (kept), and so is any link on the way (link: link_path, the
    // folder followed by the relative part up to the link, names it).
    FILE *Open(const std::string &relative, const std::vector<FileIdentity> &keep, Result &result,
               std::string &link_path);

private:
    platform::OutputFolder *Root();

    std::string folder_;
    platform::OutputFolder *root_ = nullptr;
    // Folders below the root, by their relative path with '/' separators.
    std::unordered_map<std::string, platform::OutputFolder *> subfolders_;
};

} // namespace Utils

#endif
