// Paths: splitting, joining and normalising, and walking folders with a visitor.
// Inside the system '/' is the separator; '\\' is recognised when splitting.
#ifndef BRISVEL_UTILS_PATH_H
#define BRISVEL_UTILS_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>

// Called once per visited entry. path is the walked folder's path as
// Utils::NormalizePath gives it, a '/' unless it already ends with one, and
// the entry's name. Return false to stop the whole walk.
typedef bool (*DirectoryVisitor)(const std::string &path, bool is_dir, void *param);

namespace Utils {

using ::DirectoryVisitor;

// The part after the last '/' or '\\'; the whole path when it has none.
std::string GetFileNameString(const std::string &path);
// The part before the last '/' or '\\'; the whole path when it has none.
std::string GetDirNameString(const std::string &path);
// '\\' to '/', runs of '/' collapsed (a run reaching the end is cut to two).
std::string NormalizePath(const std::string &path);
// folder and name joined by one '/', normalised.
std::string MakePathString(const std::string &folder, const std::string &name);
// Every '/' replaced by '\\'.
std::string WindowsPath(const std::string &path);

// Walks the folder at path (empty: the current folder). Entries of one folder
// come sorted by name (byte order); "." and ".." are skipped; a directory is
// visited before its contents; links to folders are not descended into.
// True when every listing ran to its end; false when the folder could not be
// listed (message when show_error is set), a subfolder could not be listed
// during a recursive walk, or the visitor stopped the walk.
bool VisitDirectory(const std::string &path, bool visit_files, bool visit_dirs, bool recursive,
                    DirectoryVisitor visitor, void *param, bool show_error);

// Number of files (not directories) in the folder, and below it with recursive.
size_t CountFiles(const std::string &path, bool recursive);
// True when every listing opens and the walk finds nothing (with recursive:
// no file anywhere below).
bool IsDirectoryEmpty(const std::string &path, bool recursive);

} // namespace Utils

#endif
