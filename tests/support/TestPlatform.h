// What the tests need to know about the platform they run on, for the places
// where Windows and POSIX legitimately differ: each such test says which
// platform it expects and skips, with the reason, on the other.
#ifndef TESTS_SUPPORT_TESTPLATFORM_H
#define TESTS_SUPPORT_TESTPLATFORM_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace test_platform {

#ifdef _WIN32
constexpr bool kWindows = true;
// exit(-1) as the parent sees it: all 32 bits on Windows.
constexpr int kExitStatusOfMinusOne = -1;
#else
constexpr bool kWindows = false;
// exit(-1) as the parent sees it: the low 8 bits on POSIX.
constexpr int kExitStatusOfMinusOne = 255;
#endif

// A UTF-8 path as std::filesystem takes it on every platform (on Windows a
// plain std::string would be read in the system's code page).
inline std::filesystem::path Utf8Path(const std::string &path)
{
    return std::filesystem::u8path(path);
}

// Sets (or, with a null value, removes) an environment variable of this process.
// Windows keeps no variable with an empty value: setting "" removes it there.
void SetEnv(const char *name, const char *value);

// The environment variable that names the system's temporary folder.
constexpr const char *kTempFolderVariable = kWindows ? "TMP" : "TMPDIR";
// The one that names the folder holding the user's folder for the copies of
// in-place rewrites on POSIX (which is <it>/velmor_rdb). Windows takes that
// folder from the system whatever the variable says: tests set it there too,
// to a folder of their own that no copy may reach.
constexpr const char *kCopyFolderVariable = kWindows ? "LOCALAPPDATA" : "XDG_STATE_HOME";

// The user's folder for copies while kCopyFolderVariable names named_folder:
// <named_folder>/velmor_rdb on POSIX; on Windows velmor_rdb in the local
// application data folder that the system keeps for the user, which every
// test shares.
std::string UserCopyFolder(const std::string &named_folder);
// The names in that folder, sorted, of the copies of the file at path and of
// their temporaries: every name on POSIX, where the folder is the test's own;
// on Windows those named after that file.
std::vector<std::string> CopiesOf(const std::string &named_folder, const std::string &path);

// Removes, when it ends, what is left in the shared folder for copies on
// Windows of the copies of the file whose path `path` holds then (nothing on
// POSIX, where the folder goes with the test's temporary folder).
class CopiesRemovedAtEnd
{
public:
    explicit CopiesRemovedAtEnd(const std::string &path) : path_(path) {}
    ~CopiesRemovedAtEnd();
    CopiesRemovedAtEnd(const CopiesRemovedAtEnd &) = delete;
    CopiesRemovedAtEnd &operator=(const CopiesRemovedAtEnd &) = delete;

private:
    const std::string &path_;
};

// Sets an environment variable for as long as the object lives, then puts the
// old value (or none) back.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_old_ = old != nullptr;
        if (old)
            old_ = old;
        SetEnv(name, value);
    }
    ~ScopedEnv() { SetEnv(name_, had_old_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    bool had_old_ = false;
    std::string old_;
};

// The path of the running test executable.
std::string SelfExePath();

// True when this Windows build runs under Wine rather than Windows itself.
bool RunningUnderWine();

// A 16-bit text as messages show it: in the system's code page on Windows
// ('?' for what it lacks), in UTF-8 elsewhere (U+FFFD for a lone surrogate).
std::string InSystemCodePage(const std::u16string &text);

// Gives the registry calls of this process a store of their own while it
// lives: a fresh folder for the file-backed store on POSIX, a fresh key in
// place of HKEY_CURRENT_USER on Windows (removed afterwards).
class RegistrySandbox
{
public:
    explicit RegistrySandbox(const std::string &folder);
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox &) = delete;
    RegistrySandbox &operator=(const RegistrySandbox &) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    bool had_old_ = false;
    std::string old_;
    std::string key_path_;
};

} // namespace test_platform

#ifdef _WIN32
#include <direct.h>
// mkdir as the POSIX tests call it: Windows takes no mode bits.
inline int mkdir(const char *path, unsigned)
{
    return _mkdir(path);
}
#endif

// Skips the rest of a test that needs a POSIX system (or Windows), with the reason.
#define SKIP_ON_WINDOWS(reason)                                                                    \
    do {                                                                                           \
        if (test_platform::kWindows)                                                               \
            GTEST_SKIP() << "POSIX only: " << (reason);                                            \
    } while (0)
#define SKIP_UNLESS_WINDOWS(reason)                                                                \
    do {                                                                                           \
        if (!test_platform::kWindows)                                                              \
            GTEST_SKIP() << "Windows only: " << (reason);                                          \
    } while (0)

#endif
