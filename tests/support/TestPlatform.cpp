/*
 * Implements the test platform helpers: environment setting, the test executable's path, a 16-bit
 * text in the form messages show it, and the user folder for copies of rewritten files. CopiesOf
 * lists that folder. On POSIX it returns every entry; on Windows, where the folder is shared, it
 * returns only names starting with those that platform::GetWriteRoute and GetBackupFilePaths
 * derive for the file. CopiesRemovedAtEnd deletes exactly those names on Windows. RegistrySandbox
 * points HKEY_CURRENT_USER at a fresh key, or XDG_CONFIG_HOME at a given folder, and undoes that
 * when it ends.
 */
#include "TestPlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <system_error>

#include "platform.h"

#ifdef _WIN32
#include "platform_windows_api.h"
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <unistd.h>
#endif

namespace test_platform {

void SetEnv(const char *name, const char *value)
{
#ifdef _WIN32
    // A null value is passed as "", which removes the variable on Windows.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

std::string SelfExePath()
{
    char path[4096] = {};
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    // A length equal to the buffer size means truncation, and it yields an empty string, as
    // failure (0) does.
    return std::string(path, length < sizeof(path) ? length : 0);
#else
    // readlink adds no terminating null and returns -1 on error, so only a positive length is
    // used.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
#endif
}

bool RunningUnderWine()
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string InSystemCodePage(const std::u16string &text)
{
    std::string out;
#ifdef _WIN32
    const wchar_t *wide = reinterpret_cast<const wchar_t *>(text.c_str());
    const int length = static_cast<int>(text.size());
    // The first call with no buffer returns the size needed and the second fills it. The explicit
    // length leaves no terminating null in out.
    int size = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
        out.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, wide, length, &out[0], size, nullptr, nullptr);
    }
#else
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        // A valid pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written below as F0 9F 98 80.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        // One to four UTF-8 bytes by range: below 0x80, 0x800, 0x10000, else four.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
#endif
    return out;
}

std::string UserCopyFolder(const std::string &named_folder)
{
#ifdef _WIN32
    (void)named_folder;
    PWSTR known = nullptr;
    std::string folder;
    // KF_FLAG_DONT_VERIFY returns the path even where the folder does not exist; on failure the
    // result is empty.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &known)) && known)
        folder = (std::filesystem::path(known) / "velmor_rdb").u8string();
    CoTaskMemFree(known);
    return folder;
#else
    return named_folder + "/velmor_rdb";
#endif
}

namespace {

// The names in folder, sorted, that start with one of prefixes (any name
// where prefixes is empty).
std::vector<std::string> NamesStartingWith(const std::string &folder, const std::vector<std::string> &prefixes)
{
    std::vector<std::string> names;
    std::error_code error;
    // Errors are reported through the error_code, so a missing folder gives an empty list rather
    // than an exception.
    for (std::filesystem::directory_iterator entry(Utf8Path(folder), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().u8string();
        if (prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string &prefix) {
                // A starts-with test; a name shorter than the prefix compares unequal.
                return name.compare(0, prefix.size(), prefix) == 0;
            }))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names a copy of the file at path takes in the user's folder for copies
// (its temporaries start with them).
std::vector<std::string> CopyNamesOf(const std::string &path)
{
    std::string target;
    // Where GetWriteRoute leaves target empty, the path itself is used.
    platform::GetWriteRoute(path, target);
    std::vector<std::string> places, names;
    platform::GetBackupFilePaths(target.empty() ? path : target, places);
    // Entry 0 and empty entries are skipped, and only the file name of each place is kept.
    for (size_t at = 1; at < places.size(); at++)
        if (!places[at].empty())
            names.push_back(Utf8Path(places[at]).filename().u8string());
    return names;
}

} // namespace

std::vector<std::string> CopiesOf(const std::string &named_folder, const std::string &path)
{
    if (!kWindows)
        return NamesStartingWith(UserCopyFolder(named_folder), {});
    const std::vector<std::string> names = CopyNamesOf(path);
    // No names means no result, since empty prefixes would match every entry of the shared folder.
    return names.empty() ? names : NamesStartingWith(UserCopyFolder(named_folder), names);
}

// path_ is a reference, read here, so the string must outlive this object and its value at the end
// counts.
CopiesRemovedAtEnd::~CopiesRemovedAtEnd()
{
    if (!kWindows)
        return;
    // The argument is ignored on Windows, so "" names the shared folder.
    const std::string folder = UserCopyFolder("");
    for (const std::string &name : CopiesOf("", path_)) {
        std::error_code ignored;
        std::filesystem::remove(Utf8Path(folder) / Utf8Path(name), ignored);
    }
}

RegistrySandbox::RegistrySandbox(const std::string &folder)
{
#ifdef _WIN32
    (void)folder;
    std::random_device random;
    // Two random numbers make the key name, so runs do not share a key.
    key_path_ = "Software\\VelmorTests\\run" + std::to_string(random()) + std::to_string(random());
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // active() is true only when the override took.
    active_ = RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS;
    RegCloseKey(key);
#else
    const char *old = getenv("XDG_CONFIG_HOME");
    had_old_ = old != nullptr;
    if (old)
        old_ = old;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    active_ = true;
#endif
}

RegistrySandbox::~RegistrySandbox()
{
#ifdef _WIN32
    // The override is removed first, so the deletion reaches the real HKEY_CURRENT_USER.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, key_path_.c_str());
#else
    if (had_old_)
        setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
#endif
}

} // namespace test_platform
