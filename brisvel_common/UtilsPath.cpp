// Path strings and the folder walker.
#include "UtilsPath.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "FileHandle.h"
#include "debug.h"
#include "platform.h"

namespace Utils {

namespace {

// Either separator counts, so a mixed path splits at whichever one comes last.
size_t LastSeparator(const std::string &path)
{
    return path.find_last_of("/\\");
}

bool count_files_visitor(const std::string &, bool, void *param)
{
    // param points at the caller's size_t count; returning true lets the walk go on.
    ++*static_cast<size_t *>(param);
    return true;
}

bool is_dir_empty_visitor(const std::string &, bool, void *)
{
    // Stops the walk at the first entry visited, so VisitDirectory returns false as soon as
    // anything is found.
    return false;
}

struct FolderEntry
{
    std::string name;
    bool is_dir;
    bool is_link; // a link to a folder is visited as one but never walked into
};

} // namespace

std::string GetFileNameString(const std::string &path)
{
    const size_t separator = LastSeparator(path);
    if (separator == std::string::npos)
        return path;
    // A trailing separator gives an empty name: "a/b/" gives "".
    return path.substr(separator + 1);
}

std::string GetDirNameString(const std::string &path)
{
    const size_t separator = LastSeparator(path);
    if (separator == std::string::npos)
        return path;
    // For "/x" the separator is at 0 and the result is empty; for "a/b/" it is "a/b".
    return path.substr(0, separator);
}

std::string NormalizePath(const std::string &path)
{
    // A text of one character is kept as it is, except a lone '\\', which becomes "/".
    if (path.size() <= 1)
        return path == "\\" ? std::string("/") : path;

    // Runs of separators collapse, but the last character is always kept as
    // it is, so a run that reaches the end stays two slashes long.
    std::string result;
    result.reserve(path.size());
    bool previous_slash = false;
    // Stops before the last character, which is appended afterwards, unchanged except that '\\'
    // becomes '/'. "a//b" followed by two backslashes gives "a/b//": the inner run collapses, but
    // the final pair does not.
    for (size_t i = 0; i + 1 < path.size(); ++i)
    {
        const char c = path[i] == '\\' ? '/' : path[i];
        if (c == '/')
        {
            if (previous_slash)
                continue;
            previous_slash = true;
        }
        else
        {
            previous_slash = false;
        }
        result += c;
    }
    const char last = path.back();
    result += last == '\\' ? '/' : last;
    return result;
}

std::string MakePathString(const std::string &folder, const std::string &name)
{
    std::string joined = folder;
    // An empty folder gets a '/' too, so ("", "x") gives "/x", while ("a/", "x") gives "a/x" with
    // no second slash.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        joined += '/';
    joined += name;
    return NormalizePath(joined);
}

std::string WindowsPath(const std::string &path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

bool VisitDirectory(const std::string &path, bool visit_files, bool visit_dirs, bool recursive,
                    DirectoryVisitor visitor, void *param, bool show_error)
{
    uint32_t error = 0;
    // The platform fills error when the listing cannot open; it is used only in the message.
    DirListingHandle listing(platform::OpenDirListing(path, error));
    if (!listing)
    {
        if (show_error)
        {
            // The message shows the listing as a pattern: the path in backslashes with "\*"
            // appended.
            std::string pattern = WindowsPath(path);
            if (!pattern.empty() && pattern.back() != '\\')
                pattern += '\\';
            pattern += '*';
            DebugPrintf("%s: FindFirstFileExA failed on \"%s\". Windows error=0x%x\n",
                        "bool Utils::VisitDirectory(const string&, bool, bool, bool, bool (*)(const string&, bool, void*), void*, bool)",
                        pattern.c_str(), error);
        }
        return false;
    }

    // Listed first and sorted, so every platform walks in the same order.
    std::vector<FolderEntry> entries;
    std::string name;
    bool is_dir = false;
    bool is_link = false;
    while (platform::ReadDirListing(listing.get(), name, is_dir, is_link))
    {
        if (name.empty() || name == "." || name == "..")
            continue;
        // Without visit_files, files are dropped here; folders are always kept, since they may be
        // walked into.
        if (!is_dir && !visit_files)
            continue;
        entries.push_back(FolderEntry{name, is_dir, is_link});
    }
    // The listing is closed before any visitor call or descent, so a deep walk does not hold one
    // listing open per level.
    listing.reset();
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });

    // An empty path is the current folder; its entries are "./name" so that
    // they never turn into names at the root.
    std::string prefix = NormalizePath(path.empty() ? std::string(".") : path);
    // prefix is never empty here, since an empty path became ".".
    if (prefix.back() != '/')
        prefix += '/';

    for (const FolderEntry &entry : entries)
    {
        const std::string entry_path = prefix + entry.name;
        if (entry.is_dir)
        {
            if (visit_dirs && !visitor(entry_path, true, param))
                return false;
            // Subfolder walks never print an error. Their failure, like a false from the visitor,
            // ends the walk at every level.
            if (recursive && !entry.is_link && !VisitDirectory(entry_path, visit_files, visit_dirs, true, visitor, param, false))
                return false;
        }
        else if (visit_files && !visitor(entry_path, false, param))
        {
            return false;
        }
    }
    return true;
}

size_t CountFiles(const std::string &path, bool recursive)
{
    size_t count = 0;
    // The walk's result is ignored, so the count covers whatever was visited before any failure.
    VisitDirectory(path, true, false, recursive, count_files_visitor, &count, false);
    return count;
}

bool IsDirectoryEmpty(const std::string &path, bool recursive)
{
    // visit_dirs is set only without recursive, so there a subfolder makes the folder non-empty;
    // with recursive, only a file somewhere below counts.
    return VisitDirectory(path, true, !recursive, recursive, is_dir_empty_visitor, nullptr, false);
}

} // namespace Utils
