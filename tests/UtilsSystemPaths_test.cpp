/*
 * Exercises the APPDATA helpers and the temporary-name helpers against a TempDir, with environment
 * variables swapped through ScopedEnv for the scope of each test. The AppData tests cover a plain
 * folder, doubled separators, a UNC share, empty text and an unset variable. The temporary-name
 * tests check each generated name against a pattern with Matches and confirm that no file is left
 * behind, after AsWindowsFormsIt evens out letter case that Wine forms differently.
 */
#include "UtilsSystem.h"
#include "UtilsPath.h"

#include "TempDir.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// text is prefix, then count_min to count_max characters from chars, then suffix.
bool Matches(const std::string &text, const std::string &prefix, const char *chars, size_t count_min,
             size_t count_max, const std::string &suffix)
{
    // The size check comes first, so the suffix offset text.size() - suffix.size() cannot wrap
    // below zero. For example, temp/12.bin with prefix temp/ and suffix .bin leaves middle 12,
    // which passes for digits with a count of 2 to 40.
    if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return middle.size() >= count_min && middle.size() <= count_max &&
           middle.find_first_not_of(chars) == std::string::npos;
}

const char kDigits[] = "0123456789";
const char kHexDigits[] = "0123456789ABCDEF";

using test_platform::ScopedEnv;

TEST(AppData, SetToAFolder)
{
    TempDir dir;
    ScopedEnv env("APPDATA", dir.path().c_str());
    dir.write("Tool/settings.ini", "x");
    fs::create_directory(dir.file("Folder"));

    EXPECT_EQ(Utils::GetAppData(), dir.path());
    // Backslashes in the name come back as forward slashes, and the name is joined to the folder
    // with one '/'.
    EXPECT_EQ(Utils::GetAppDataPath("Tool\\settings.ini"), dir.path() + "/Tool/settings.ini");
    EXPECT_TRUE(Utils::AppDataFileExists("Tool/settings.ini"));
    EXPECT_TRUE(Utils::AppDataFileExists("Tool\\settings.ini"));
    // Only regular files count: an existing folder is reported as absent.
    EXPECT_FALSE(Utils::AppDataFileExists("Folder"));
    EXPECT_FALSE(Utils::AppDataFileExists("missing.ini"));
}

TEST(AppData, FolderKeepsItsOwnSeparators)
{
    // A run of separators inside the folder stays; the name is appended.
    TempDir dir;
    dir.write("Tool/settings.ini", "x");
    const std::string doubled = dir.path() + "//";
    ScopedEnv env("APPDATA", doubled.c_str());
    EXPECT_TRUE(Utils::AppDataFileExists("Tool/settings.ini"));
    EXPECT_TRUE(Utils::AppDataFileExists("Tool\\settings.ini"));
}

TEST(AppData, UncFolder)
{
    SKIP_UNLESS_WINDOWS("UNC folders");
    // Wine serves \\host\share from the folder dosdevices/unc/host/share of its prefix.
    const char *prefix = getenv("WINEPREFIX");
    if (!test_platform::RunningUnderWine() || !prefix || prefix[0] != '/')
        GTEST_SKIP() << "needs a share: under Wine one is made in its prefix";
    // A random host name gives each run its own folder under the prefix's unc tree.
    const std::string host = "velmor" + std::to_string(rand());
    const fs::path host_folder = fs::path("Z:" + Utils::WindowsPath(prefix)) / "dosdevices" / "unc" / host;
    fs::create_directories(host_folder / "share" / "Tool");
    { std::ofstream(host_folder / "share" / "Tool" / "settings.ini") << "x"; }
    const std::string share = "\\\\" + host + "\\share";
    {
        ScopedEnv env("APPDATA", share.c_str());
        EXPECT_TRUE(Utils::AppDataFileExists("Tool/settings.ini"));
        EXPECT_TRUE(Utils::AppDataFileExists("Tool\\settings.ini"));
        EXPECT_FALSE(Utils::AppDataFileExists("Tool"));
    }
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing after the checks have run.
    fs::remove_all(host_folder, ignored);
}

TEST(AppData, SetToEmptyText)
{
    SKIP_ON_WINDOWS("Windows keeps no variable with empty text: setting one removes it");
    ScopedEnv env("APPDATA", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Utils::GetAppData(), "");
    // Empty APPDATA is not treated as unset: nothing is printed, and the path is just the name
    // after a '/'.
    EXPECT_EQ(Utils::GetAppDataPath("x"), "/x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AppData, UnsetReportsAndThrows)
{
    ScopedEnv env("APPDATA", nullptr);
    const std::string message = "APPDATA doesn't exist in this system.\n";
    // The loop index picks which of the three helpers to call, so each is held to the same stderr
    // text and the same exception message.
    for (int function = 0; function < 3; ++function) {
        testing::internal::CaptureStderr();
        try {
            if (function == 0)
                Utils::GetAppData();
            else if (function == 1)
                Utils::GetAppDataPath("x");
            else
                Utils::AppDataFileExists("x");
            ADD_FAILURE() << "no exception from function " << function;
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    }
}

// Runs in a fresh current folder.
class TempFileLocalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        // Relative names and the temp folder then land inside the TempDir, and TearDown restores
        // the previous current folder.
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(old_); }

    TempDir dir;

private:
    fs::path old_;
};

TEST_F(TempFileLocalTest, NamesFollowThePattern)
{
    struct Case
    {
        const char *extension;
        bool in_temp_folder;
        const char *prefix;
        const char *suffix;
    };
    // A leading dot on the extension is not doubled, an empty extension still leaves a trailing
    // '.', and in_temp_folder puts the name under temp/, which the final check expects to exist.
    const Case cases[] = {
        {"txt", false, "", ".txt"},
        {".BIN", false, "", ".BIN"},
        {"", false, "", "."},
        {"bin", true, "temp/", ".bin"},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 20; ++i) {
            std::string name = Utils::GetTempFileLocal(c.extension, c.in_temp_folder);
            EXPECT_TRUE(Matches(name, c.prefix, kDigits, 2, 40, c.suffix)) << name;
            EXPECT_FALSE(fs::exists(name)) << name; // nothing is created
        }
    }
    EXPECT_TRUE(fs::is_directory("temp"));
}

class TempFileTest : public testing::Test
{
protected:
    TempDir dir;
};

// Wine forms the number and ".TMP" of a temporary name in lower case, Windows
// in upper case: under Wine that part (after `start`, before our suffix) is
// read in upper case.
std::string AsWindowsFormsIt(std::string name, size_t start, size_t suffix_length)
{
    // The size guard keeps name.size() - suffix_length from wrapping when the name is shorter than
    // expected.
    if (test_platform::RunningUnderWine() && name.size() >= start + suffix_length) {
        for (size_t i = start; i < name.size() - suffix_length; ++i)
            name[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    }
    return name;
}

TEST_F(TempFileTest, NameLiesInTheTemporaryFolder)
{
    ScopedEnv env(test_platform::kTempFolderVariable, dir.path().c_str());
    // Windows gives its temporary folder with its own separators.
    const std::string folder = test_platform::kWindows ? Utils::WindowsPath(dir.path()) + "\\" : dir.path() + "/";
    for (int i = 0; i < 20; ++i) {
        // Only the first three characters of the prefix are used, so start skips the folder plus
        // vel, and the length 4 spares the .dat suffix from upper-casing.
        std::string name = AsWindowsFormsIt(Utils::GetTempFile("velmor", ".dat"), folder.size() + 3, 4);
        EXPECT_TRUE(Matches(name, folder + "vel", kHexDigits, 1, 4, ".TMP.dat")) << name;
        EXPECT_FALSE(fs::exists(name));
    }
    EXPECT_TRUE(Matches(AsWindowsFormsIt(Utils::GetTempFile("", ""), folder.size(), 0), folder, kHexDigits, 1, 4, ".TMP"));
    // The folder stays empty, so none of the calls created a file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(TempFileTest, FolderMustLeaveRoomForTheName)
{
    // The folder with its trailing '/' must stay under 246 characters.
    const std::string base = dir.path() + "/";
    // With a base of 10 characters, fits is the base plus 234 f's, 244 characters in all, or 245
    // with the trailing '/'. too_long is one longer and reaches the 246 limit.
    const std::string fits = base + std::string(245 - base.size() - 1, 'f');
    const std::string too_long = base + std::string(246 - base.size() - 1, 'f');
    fs::create_directory(fits); // Wine forms names only in a folder that exists
    {
        ScopedEnv env(test_platform::kTempFolderVariable, fits.c_str());
        EXPECT_NE(Utils::GetTempFile("abc", ".x"), "<NULL>");
    }
    {
        ScopedEnv env(test_platform::kTempFolderVariable, too_long.c_str());
        // A folder too long for the name makes GetTempFile return the text <NULL> instead of a
        // path.
        EXPECT_EQ(Utils::GetTempFile("abc", ".x"), "<NULL>");
    }
}

TEST_F(TempFileTest, UnsetTmpdirMeansTmp)
{
    SKIP_ON_WINDOWS("the fallback folder /tmp");
    ScopedEnv env(test_platform::kTempFolderVariable, nullptr);
    // rfind from position 0 only tests whether the name starts with /tmp/abc.
    EXPECT_EQ(Utils::GetTempFile("abc", "").rfind("/tmp/abc", 0), 0u);
}

} // namespace
