/*
 * Lets the whole-file write and folder-building code in file_write work on 16-bit paths.
 * WidePathOps forwards each step those templates ask for to the matching wide platform call:
 * opening, making folders, choosing the write route, creating and renaming replacement and backup
 * files, checking identities and removing. The public functions only instantiate the templates
 * with it, so the templates decide the order of the steps. fopen_create_path is the one function
 * that does its own work: it builds the folders and then opens the file with the mode converted.
 */
#include "UtilsWide.h"

#include "FileWriteShared.h"
#include "HelperFileName.h"
#include "UtilsEncoding.h"
#include "platform.h"

#include <cerrno>

namespace Utils {

namespace {

// 16-bit paths for the shared folder and whole-file write code.
struct WidePathOps
{
    using Path = std::u16string;

    static FILE *OpenForWrite(const Path &path) { return platform::OpenFileWide(path.c_str(), u"wb"); }
    static FILE *OpenForUpdate(const Path &path) { return platform::OpenFileWide(path.c_str(), u"r+b"); }
    // A folder that already exists counts as made, so building a path whose folders are partly
    // present goes on; errno is read only when the call reports failure.
    static bool MakeFolder(const Path &path) { return platform::MakeFolderWide(path.c_str()) == 0 || errno == EEXIST; }
    static size_t NameStart(const Path &path) { return helper_name::NameStart(path); }
    static platform::WriteRoute GetWriteRoute(const Path &path, Path &target)
    {
        return platform::GetWriteRouteWide(path, target);
    }
    static FILE *CreateReplacementFile(const Path &target, Path &temp_path)
    {
        return platform::CreateReplacementFileWide(target, temp_path);
    }
    static void GetBackupFilePaths(const Path &target, std::vector<Path> &places)
    {
        platform::GetBackupFilePathsWide(target, places);
    }
    static std::string WhyNoCopyAt(const Path &place, bool &folder_itself)
    {
        return platform::WhyNoCopyAtWide(place, folder_itself);
    }
    static FILE *CreateBackupFile(const Path &path, const Path &target, Path &temp_path)
    {
        return platform::CreateBackupFileWide(path, target, temp_path);
    }
    static bool RenameNoReplace(const Path &old_path, const Path &new_path)
    {
        return platform::RenameNoReplaceWide(old_path, new_path);
    }
    static FILE *OpenBackupFile(const Path &path, FILE *target) { return platform::OpenBackupFileWide(path, target); }
    static FILE *OpenFileToRestore(const Path &path) { return platform::OpenFileToRestoreWide(path); }
    static bool NameLeadsToFile(const Path &path, FILE *file) { return platform::NameLeadsToFileWide(path, file); }
    static bool RemoveFileWithIdentity(const Path &path, const platform::FileIdentity &identity)
    {
        return platform::RemoveFileWithIdentityWide(path, identity);
    }
    // The regular file at the name, which is all a write that expects one
    // file may reach.
    static bool GetFileIdentity(const Path &path, platform::FileIdentity &identity)
    {
        // The name is opened as for a restore and the identity is read from the open file, so the
        // answer concerns the file the name led to when it was opened.
        FileHandle file(platform::OpenFileToRestoreWide(path));
        return file && platform::GetOpenFileIdentity(file.get(), identity);
    }
    static void SyncFolderOf(const Path &path) { platform::SyncFolderOfWide(path); }
    static bool ReplaceFileAtomically(const Path &temp_path, const Path &target, bool &only_copy)
    {
        return platform::ReplaceFileAtomicallyWide(temp_path, target, only_copy);
    }
    static bool RemoveFile(const Path &path) { return platform::RemoveRegularFileWide(path); }
    static std::string TextForMessage(const Path &path) { return platform::WideTextForMessage(path); }
};

} // namespace

bool CreatePath(const std::u16string &path, bool create_last)
{
    return file_write::CreatePath<WidePathOps>(path, create_last);
}

FILE *fopen_create_path(const std::u16string &path, const std::string &open_mode)
{
    // Only the folders before the last name are built (create_last false), so the file itself is
    // made by the open below and not as a folder.
    if (!CreatePath(path, false))
        return nullptr;
    // The mode arrives as 8-bit text and is converted for the wide open call, e.g. "wb" becomes
    // u"wb".
    return platform::OpenFileWide(path.c_str(), Utf8ToUcs2(open_mode).c_str());
}

uint64_t WriteFileST(const std::u16string &path, const void *buf, uint64_t size, bool show_error,
                     bool build_path)
{
    return file_write::WriteFileST<WidePathOps>(path, buf, size, show_error, build_path);
}

bool WriteFileBool(const std::u16string &path, const void *buf, uint64_t size, bool show_error,
                   bool build_path)
{
    return file_write::WriteFileBool<WidePathOps>(path, buf, size, show_error, build_path);
}

} // namespace Utils
