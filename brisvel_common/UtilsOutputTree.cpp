#include "UtilsOutputTree.h"

#include <cerrno>

#include "UtilsFile.h"

namespace {

std::string Joined(const std::string &folder, const std::string &relative)
{
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + relative;
    return folder + '/' + relative;
}

} // namespace

namespace Utils {

bool HasParentComponent(const std::string &relative)
{
    size_t start = 0;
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

OutputTree::OutputTree(const std::string &folder) : folder_(folder)
{
}

OutputTree::~OutputTree()
{
    for (auto &subfolder : subfolders_)
        platform::CloseOutputFolder(subfolder.second);
    platform::CloseOutputFolder(root_);
}

platform::OutputFolder *OutputTree::Root()
{
    if (root_)
        return root_;
    root_ = platform::OpenOutputFolder(folder_);
    // The folder and its parents are the caller's: made as any path is, links followed.
    if (!root_ && errno == ENOENT && CreatePath(folder_, true))
        root_ = platform::OpenOutputFolder(folder_);
    return root_;
}

FILE *OutputTree::Open(const std::string &relative, const std::vector<FileIdentity> &keep, Result &result,
                       std::string &link_path)
{
    result = Result::failed;
    if (HasParentComponent(relative)) {
        errno = EINVAL;
        return nullptr;
    }
    platform::OutputFolder *folder = Root();
    if (!folder)
        return nullptr;

    const size_t leaf_start = relative.find_last_of("/\\") + 1; // 0 without a separator
    std::string key;
    size_t start = 0;
    while (start < leaf_start) {
        const size_t end = relative.find_first_of("/\\", start);
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (!key.empty())
            key += '/';
        key += name;
        auto known = subfolders_.find(key);
        if (known != subfolders_.end()) {
            folder = known->second;
            continue;
        }
        platform::OutputOpen opened;
        platform::OutputFolder *subfolder = platform::OpenOutputSubfolder(folder, name, opened);
        if (!subfolder) {
            if (opened == platform::OutputOpen::link) {
                result = Result::link;
                link_path = Joined(folder_, relative.substr(0, end));
            }
            return nullptr;
        }
        subfolders_.emplace(key, subfolder);
        folder = subfolder;
    }

    platform::OutputOpen opened;
    FILE *file = platform::CreateOutputFile(folder, relative.substr(leaf_start), keep, opened);
    switch (opened) {
    case platform::OutputOpen::opened:
        // Callers write whole blocks: a buffer would only split them.
        setvbuf(file, nullptr, _IONBF, 0);
        result = Result::opened;
        break;
    case platform::OutputOpen::link:
        result = Result::link;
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
