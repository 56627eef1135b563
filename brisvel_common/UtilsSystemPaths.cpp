// Per-user data paths and temporary file names.
#include "UtilsSystem.h"

#include "UtilsFile.h"
#include "UtilsNumber.h"
#include "UtilsPath.h"
#include "UtilsRandom.h"
#include "UtilsString.h"
#include "debug.h"
#include "platform.h"

#include <cstdlib>
#include <stdexcept>

namespace Utils {

namespace {

constexpr size_t kTempFolderRoom = 246; // MAX_PATH - 14, the longest folder a temporary name fits in
constexpr uint64_t kRandomTop = UINT64_MAX;

} // namespace

std::string GetAppData()
{
    const char *folder = getenv("APPDATA");
    if (!folder) {
        static const char kMessage[] = "APPDATA doesn't exist in this system.\n";
        DebugPrintf("%s", kMessage);
        throw std::runtime_error(kMessage);
    }
    return folder;
}

bool AppDataFileExists(const std::string &name)
{
    // The folder's own separators stay as they are (a UNC folder needs its
    // leading pair); only their form becomes the system's. One separator
    // joins the name: after a UNC share a doubled one is not taken everywhere.
    std::string path = GetAppData();
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += '/';
    return FileExists(platform::WithSystemSeparators(path + name));
}

std::string GetAppDataPath(std::string name)
{
    return NormalizePath(GetAppData() + "/" + name);
}

std::string GetTempFile(const std::string &prefix, const std::string &suffix)
{
    static const char kFailure[] = "<NULL>";
    std::string folder;
    if (!platform::GetTempFolder(folder) || folder.empty() || folder.size() >= kTempFolderRoom)
        return kFailure;
    uint32_t unique = static_cast<uint32_t>(RandomInt(0, kRandomTop));
    std::string name;
    if (!platform::FormTempFileName(folder, prefix, unique, name))
        return kFailure;
    return name + suffix;
}

std::string GetTempFileLocal(const std::string &extension, bool in_temp_folder)
{
    if (in_temp_folder)
        Mkdir("temp"); // a failure shows when the caller uses the name
    std::string dotted = BeginsWith(extension, ".", true) ? extension : "." + extension;
    while (true) {
        std::string name = ToString<unsigned long long>(RandomInt(0, kRandomTop)) +
                           ToString<unsigned long long>(RandomInt(0, kRandomTop)) + dotted;
        if (in_temp_folder)
            name = "temp/" + name;
        if (!FileExists(name))
            return name;
    }
}

} // namespace Utils
