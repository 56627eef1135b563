/*
 * Tests the path helpers in two ways: string functions (split, normalize, join, convert) are
 * checked against tables of inputs and expected outputs, and directory walks are checked on real
 * folders built in a temporary directory. WalkTest builds the same small tree for each test. Its
 * visitors record every visit as a path and a folder flag, so a test can compare the exact order a
 * walk produces. A visitor gets its state through the void pointer, and returning false ends the
 * walk. Checks that need links, permission bits or a user other than root run only on POSIX, and
 * one of them runs in a child process.
 */
#include "UtilsPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ChildRun.h"
#include "TempDir.h"
#include "TestPlatform.h"

namespace {

// The directory part drops only the last separator and what follows it, so "a//b" keeps "a/". A
// name with no separator is its own directory part, and "/x" leaves an empty one.
TEST(UtilsPath, SplitTable)
{
    const struct { const char *path; const char *file; const char *dir; } cases[] = {
        {"a/b\\c", "c", "a/b"},  {"a\\b/c", "c", "a\\b"}, {"dir/", "", "dir"},
        {"name", "name", "name"}, {"/x", "x", ""},       {"a/", "", "a"},
        {"", "", ""},            {"/", "", ""},          {"a//b", "b", "a/"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(Utils::GetFileNameString(c.path), c.file) << c.path;
        EXPECT_EQ(Utils::GetDirNameString(c.path), c.dir) << c.path;
    }
}

TEST(UtilsPath, NormalizePathTable)
{
    // Backslashes become slashes and inner runs of separators shrink to one, but a run at the end
    // keeps two. For example, "a///" gives "a//" while "a//b" gives "a/b", and a leading
    // "\\\\host" shrinks to "/host".
    const struct { const char *in; const char *out; } cases[] = {
        {"C:\\dir\\\\sub\\file", "C:/dir/sub/file"},
        {"a//b", "a/b"},       {"a//", "a//"},    {"a///", "a//"},   {"/", "/"},
        {"", ""},              {"\\", "/"},       {"//", "//"},      {"///", "//"},
        {"\\\\host\\share", "/host/share"},      {"a/", "a/"},       {"a\\\\\\b", "a/b"},
        {"x", "x"},            {"a/b/c", "a/b/c"}, {"a//b//", "a/b//"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::NormalizePath(c.in), c.out) << '"' << c.in << '"';
}

TEST(UtilsPath, MakePathStringTable)
{
    // The result has exactly one slash between the parts, whatever separators the folder ends with
    // or the name starts with. An empty folder still yields a leading slash, and an empty name a
    // trailing one.
    const struct { const char *folder; const char *name; const char *out; } cases[] = {
        {"dir", "f", "dir/f"}, {"dir/", "f", "dir/f"}, {"dir\\", "f", "dir/f"},
        {"", "f", "/f"},       {"dir", "", "dir/"},    {"dir", "/f", "dir/f"},
        {"a\\b", "c\\d", "a/b/c/d"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utils::MakePathString(c.folder, c.name), c.out) << c.folder << " + " << c.name;
}

TEST(UtilsPath, WindowsPath)
{
    EXPECT_EQ(Utils::WindowsPath("a/b/c"), "a\\b\\c");
    EXPECT_EQ(Utils::WindowsPath("a\\b/c"), "a\\b\\c");
    EXPECT_EQ(Utils::WindowsPath(""), "");
}

using Visit = std::pair<std::string, bool>;

// Appends each visit to the vector passed as param and returns true every time, so this visitor
// never stops a walk.
bool record_visitor(const std::string &path, bool is_dir, void *param)
{
    static_cast<std::vector<Visit> *>(param)->emplace_back(path, is_dir);
    return true;
}

struct StopAt
{
    std::string path;
    std::vector<Visit> seen;
};

// Returns false on reaching the chosen path, which ends the walk. Every visit up to and including
// that one is kept in seen.
bool stop_visitor(const std::string &path, bool is_dir, void *param)
{
    StopAt *stop = static_cast<StopAt *>(param);
    stop->seen.emplace_back(path, is_dir);
    return path != stop->path;
}

class WalkTest : public ::testing::Test
{
protected:
    // Files written out of name order, a dot file and an empty folder let the tests check sorting,
    // that hidden names are listed, and that empty folders are still reported.
    void SetUp() override
    {
        dir.write("b.txt", "b");
        dir.write("a.txt", "a");
        dir.write("sub/x/deep.txt", "d");
        dir.write("sub/y.txt", "y");
        dir.write(".hidden", "h");
        mkdir(dir.file("empty").c_str(), 0755);
    }

    // Passing false as the last argument keeps VisitDirectory from printing its failure message.
    // When result is given, it receives the walk's return value.
    std::vector<Visit> Walk(const std::string &path, bool files, bool dirs, bool recursive, bool *result = nullptr)
    {
        std::vector<Visit> visits;
        const bool ok = Utils::VisitDirectory(path, files, dirs, recursive, record_visitor, &visits, false);
        if (result)
            *result = ok;
        return visits;
    }

    TempDir dir;
};

TEST_F(WalkTest, RecursiveWalkIsSortedAndDepthFirst)
{
    const std::string p = dir.path();
    bool ok = false;
    // Entries come in name order, so ".hidden" comes first. A folder is visited before its
    // contents, and "sub/x/deep.txt" precedes "sub/y.txt" because x is walked completely before
    // the next entry of sub.
    const std::vector<Visit> expected = {
        {p + "/.hidden", false}, {p + "/a.txt", false},      {p + "/b.txt", false},
        {p + "/empty", true},    {p + "/sub", true},         {p + "/sub/x", true},
        {p + "/sub/x/deep.txt", false},                      {p + "/sub/y.txt", false},
    };
    EXPECT_EQ(Walk(p, true, true, true, &ok), expected);
    EXPECT_TRUE(ok);
}

TEST_F(WalkTest, FilterFlagsAndTrailingSeparators)
{
    const std::string p = dir.path();
    const std::vector<Visit> files = {{p + "/.hidden", false}, {p + "/a.txt", false}, {p + "/b.txt", false}};
    EXPECT_EQ(Walk(p, true, false, false), files);
    EXPECT_EQ(Walk(p + "/", true, false, false), files);
    EXPECT_EQ(Walk(p + "\\", true, false, false), files);
    // A run of separators at the end stays two long, as NormalizePath keeps it.
    const std::vector<Visit> doubled = {{p + "//.hidden", false}, {p + "//a.txt", false}, {p + "//b.txt", false}};
    EXPECT_EQ(Walk(p + "//", true, false, false), doubled);

    const std::vector<Visit> dirs = {{p + "/empty", true}, {p + "/sub", true}};
    EXPECT_EQ(Walk(p, false, true, false), dirs);

    bool ok = false;
    // With neither files nor folders asked for, nothing is reported, yet the walk still returns
    // true.
    EXPECT_TRUE(Walk(p, false, false, true, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST_F(WalkTest, VisitorStopEndsEveryLevel)
{
    StopAt stop;
    stop.path = dir.path() + "/sub/x/deep.txt";
    // The stop comes at the seventh visit (.hidden, a.txt, b.txt, empty, sub, sub/x, then
    // deep.txt), and the false return reaches the top-level call.
    EXPECT_FALSE(Utils::VisitDirectory(dir.path(), true, true, true, stop_visitor, &stop, false));
    ASSERT_FALSE(stop.seen.empty());
    EXPECT_EQ(stop.seen.back().first, stop.path);
    EXPECT_EQ(stop.seen.size(), 7u);  // nothing after the stop: not sub/y.txt
}

TEST_F(WalkTest, SymbolicLinksAreNotFollowed)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    // The link's name starts with z, so it sorts after every other entry and is the last visit.
    ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("zlink").c_str()), 0);
    const std::vector<Visit> visits = Walk(dir.path(), true, true, true);
    size_t under_link = 0;
    for (const Visit &v : visits)
        if (v.first.find("/zlink/") != std::string::npos)
            ++under_link;
    EXPECT_EQ(under_link, 0u);
    ASSERT_FALSE(visits.empty());
    // A link to a folder is reported as a folder, though never walked into.
    EXPECT_EQ(visits.back(), Visit(dir.path() + "/zlink", true));
    EXPECT_EQ(Walk(dir.path(), false, true, false).back(), Visit(dir.path() + "/zlink", true));
    // Five files recursively: .hidden, a.txt, b.txt, sub/x/deep.txt and sub/y.txt. Nothing is
    // counted again through the link, and only the first three lie at the top level.
    EXPECT_EQ(Walk(dir.path(), true, false, true).size(), 5u);
    EXPECT_EQ(Utils::CountFiles(dir.path(), false), 3u);
    EXPECT_EQ(Utils::CountFiles(dir.path(), true), 5u);

    // Links to a file, and links to nothing, stay files.
    ASSERT_EQ(symlink(dir.file("a.txt").c_str(), dir.file("zz-file").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("zzz-dangling").c_str()), 0);
    const std::vector<Visit> tail = Walk(dir.path(), true, true, false);
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[tail.size() - 3], Visit(dir.path() + "/zlink", true));
    EXPECT_EQ(tail[tail.size() - 2], Visit(dir.path() + "/zz-file", false));
    EXPECT_EQ(tail[tail.size() - 1], Visit(dir.path() + "/zzz-dangling", false));
    // The two new links count as files, raising the recursive count from five to seven.
    EXPECT_EQ(Utils::CountFiles(dir.path(), true), 7u);
#endif
}

TEST_F(WalkTest, MissingFolderFailsWithMessageOnlyWhenAsked)
{
    std::vector<Visit> visits;
    const std::string missing = dir.file("nope/inner");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::VisitDirectory(missing, true, true, false, record_visitor, &visits, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::VisitDirectory(missing, true, true, false, record_visitor, &visits, true));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(visits.empty());
    // On every platform the message names the function with its full signature, the pattern in
    // Windows form ending in a star, and the error number in hex.
    const std::string expected_start =
        "bool Utils::VisitDirectory(const string&, bool, bool, bool, bool (*)(const string&, bool, void*), void*, bool): "
        "FindFirstFileExA failed on \"" + Utils::WindowsPath(missing) + "\\*\". Windows error=" +
        (test_platform::kWindows ? "0x3" : "0x2") + "\n"; // ERROR_PATH_NOT_FOUND, ENOENT
    EXPECT_EQ(message, expected_start);

    // A file is not a folder to list.
    EXPECT_FALSE(Utils::VisitDirectory(dir.file("a.txt"), true, true, false, record_visitor, &visits, false));
}

bool remove_sub_visitor(const std::string &path, bool is_dir, void *param)
{
    std::vector<Visit> *visits = static_cast<std::vector<Visit> *>(param);
    visits->emplace_back(path, is_dir);
    // Takes the folder away between its visit and its walk.
    if (is_dir && Utils::GetFileNameString(path) == "sub")
        std::filesystem::remove_all(path);
    return true;
}

TEST_F(WalkTest, SubfolderThatCannotBeListedStopsRecursiveWalk)
{
    std::vector<Visit> visits;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::VisitDirectory(dir.path(), true, true, true, remove_sub_visitor, &visits, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nested levels stay silent
    ASSERT_FALSE(visits.empty());
    // The folder is removed during its own visit, so sub is the last entry seen and nothing inside
    // it is reported.
    EXPECT_EQ(visits.back(), Visit(dir.path() + "/sub", true));
}

TEST_F(WalkTest, LockedSubfolderMakesRecursiveEmptinessFalse)
{
    SKIP_ON_WINDOWS("permission bits that lock a folder");
#ifndef _WIN32
    TempDir hollow;
    mkdir(hollow.file("locked").c_str(), 0755);
    // Permissions do not bind root: as root the walk runs in a child dropped to nobody.
    ChildSetup setup;
    setup.as_nobody = geteuid() == 0;
    if (setup.as_nobody) {
        ASSERT_TRUE(HandToNobody(hollow.path()));
    }
    // Mode 0 makes the folder unlistable, so a recursive check cannot show that it holds nothing
    // and must answer not empty.
    chmod(hollow.file("locked").c_str(), 0);
    ChildResult run =
        RunInChild([&] { return std::string(Utils::IsDirectoryEmpty(hollow.path(), true) ? "empty" : "not empty"); },
                   setup);
    // Rights are restored before any skip or check so the temporary folder can still be removed.
    chmod(hollow.file("locked").c_str(), 0755);
    if (!run.ran)
        GTEST_SKIP() << run.why_not;
    EXPECT_EQ(run.report, "not empty");
#endif
}

TEST_F(WalkTest, EmptyPathWalksCurrentFolder)
{
    char *saved = getcwd(nullptr, 0);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(chdir(dir.file("sub").c_str()), 0);
    const std::vector<Visit> visits = Walk("", true, true, true);
    // The old working folder is restored before any assertion, since a failed ASSERT returns at
    // once and would leave the process inside a folder about to be deleted.
    const int back = chdir(saved);
    free(saved);
    ASSERT_EQ(back, 0);
    // Entries under the current folder are reported with a "./" prefix.
    const std::vector<Visit> expected = {{"./x", true}, {"./x/deep.txt", false}, {"./y.txt", false}};
    EXPECT_EQ(visits, expected);
}

TEST(UtilsPathCount, CountFilesAndEmptiness)
{
    TempDir dir;
    dir.write("one", "1");
    dir.write("two", "2");
    dir.write("sub/a", "a");
    dir.write("sub/b", "b");
    dir.write("sub/c", "c");
    EXPECT_EQ(Utils::CountFiles(dir.path(), false), 2u);
    EXPECT_EQ(Utils::CountFiles(dir.path(), true), 5u);
    // A folder that does not exist counts zero files.
    EXPECT_EQ(Utils::CountFiles(dir.file("missing"), true), 0u);
    EXPECT_FALSE(Utils::IsDirectoryEmpty(dir.path(), false));
    EXPECT_FALSE(Utils::IsDirectoryEmpty(dir.path(), true));

    TempDir hollow;
    mkdir(hollow.file("s1").c_str(), 0755);
    mkdir(hollow.file("s1/s2").c_str(), 0755);
    EXPECT_FALSE(Utils::IsDirectoryEmpty(hollow.path(), false));
    // Nested folders with no files count as empty when walked recursively, but not when only the
    // top level is checked, where s1 is an entry.
    EXPECT_TRUE(Utils::IsDirectoryEmpty(hollow.path(), true));
    EXPECT_TRUE(Utils::IsDirectoryEmpty(hollow.file("s1/s2"), false));
    // A missing folder is never reported as empty, in either mode.
    EXPECT_FALSE(Utils::IsDirectoryEmpty(hollow.file("missing"), false));
    EXPECT_FALSE(Utils::IsDirectoryEmpty(hollow.file("missing"), true));
}

} // namespace
