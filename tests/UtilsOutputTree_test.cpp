// Output files below one folder: what the tree refuses and what it leaves
// untouched when it does.
#include "UtilsOutputTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ChildRun.h"
#include "TempDir.h"
#include "TestPlatform.h"

namespace {

using Result = Utils::OutputTree::Result;

// Opens relative in tree; writes text and closes it when it opened.
Result WriteThrough(Utils::OutputTree &tree, const std::string &relative, const std::string &text,
                    const std::vector<Utils::FileIdentity> &keep = {})
{
    Result result;
    std::string link;
    auto kept = [&keep](const Utils::FileIdentity &identity) {
        return std::find(keep.begin(), keep.end(), identity) != keep.end();
    };
    FILE *file = tree.Open(relative, kept, result, link);
    EXPECT_EQ(file != nullptr, result == Result::opened) << relative;
    if (file) {
        EXPECT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
        EXPECT_EQ(fclose(file), 0);
    }
    return result;
}

TEST(OutputTree, WritesBelowTheFolderAndNeverAbove)
{
    TempDir dir;
    Utils::OutputTree tree(dir.file("made/out"));
    EXPECT_EQ(WriteThrough(tree, "a/b\\c.bin", "abc"), Result::opened);
    EXPECT_EQ(dir.read("made/out/a/b/c.bin"), "abc");
    EXPECT_EQ(WriteThrough(tree, "./a//d.bin", "d"), Result::opened);
    EXPECT_EQ(dir.read("made/out/a/d.bin"), "d");

    // A ".." component would climb out: refused before anything is made.
    for (const std::string relative : {"../escape.bin", "a/../../escape.bin", "new/../x.bin"})
        EXPECT_EQ(WriteThrough(tree, relative, "x"), Result::failed) << relative;
    EXPECT_FALSE(dir.exists("made/escape.bin"));
    EXPECT_FALSE(dir.exists("escape.bin"));
    EXPECT_FALSE(dir.exists("made/out/new"));
}

TEST(OutputTree, AFileToKeepIsLeftAsItIsAndAnyOtherIsEmptied)
{
    TempDir dir;
    dir.write("out/keep.bin", "precious");
    dir.write("out/old.bin", "a longer earlier content");
    Utils::FileIdentity keep;
    ASSERT_TRUE(Utils::GetFileIdentity(dir.file("out/keep.bin"), keep));
    std::filesystem::create_hard_link(dir.file("out/keep.bin"), dir.file("out/other_name.bin"));

    Utils::OutputTree tree(dir.file("out/"));
    EXPECT_EQ(WriteThrough(tree, "keep.bin", "new", {keep}), Result::kept);
    EXPECT_EQ(WriteThrough(tree, "other_name.bin", "new", {keep}), Result::kept);
    EXPECT_EQ(dir.read("out/keep.bin"), "precious");
    EXPECT_EQ(WriteThrough(tree, "old.bin", "new", {keep}), Result::opened);
    EXPECT_EQ(dir.read("out/old.bin"), "new");
    // A folder is no output file.
    std::filesystem::create_directories(dir.file("out/folder"));
    EXPECT_EQ(WriteThrough(tree, "folder", "new"), Result::failed);
}

TEST(OutputTree, APipeWithoutReaderFailsInsteadOfWaiting)
{
    SKIP_ON_WINDOWS("named pipes in folders are POSIX");
#ifndef _WIN32
    TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    ASSERT_EQ(mkfifo(dir.file("out/pipe").c_str(), 0666), 0);
    Utils::OutputTree tree(dir.file("out"));
    EXPECT_EQ(WriteThrough(tree, "pipe", "x"), Result::failed);
#endif
}

TEST(OutputTree, LinksBelowTheFolderAreRefusedAndNamed)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    TempDir dir;
    dir.write("outside/victim", "victim");
    std::filesystem::create_directories(dir.file("real/sub"));
    ASSERT_EQ(symlink("../outside/victim", dir.file("real/file").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", dir.file("real/sub/dir").c_str()), 0);
    ASSERT_EQ(symlink("real", dir.file("linked").c_str()), 0);

    Utils::OutputTree tree(dir.file("linked"));
    const std::pair<std::string, std::string> cases[] = {{"file", "/linked/file"},
                                                         {"sub/dir/victim", "/linked/sub/dir"},
                                                         {"sub/dir/new", "/linked/sub/dir"}};
    for (const auto &c : cases) {
        Result result;
        std::string link;
        EXPECT_EQ(tree.Open(c.first, {}, result, link), nullptr);
        EXPECT_EQ(result, Result::link) << c.first;
        EXPECT_EQ(link, dir.path() + c.second);
    }
    EXPECT_EQ(dir.read("outside/victim"), "victim");
    EXPECT_FALSE(dir.exists("outside/new"));
    // The folder itself is followed.
    EXPECT_EQ(WriteThrough(tree, "sub/fine", "fine"), Result::opened);
    EXPECT_EQ(dir.read("real/sub/fine"), "fine");
#endif
}

// Every open folder holds a descriptor: a tree wider or deeper than the
// process may have open files must still take every file, the second time
// too, when the folders are there already.
TEST(OutputTree, HoldsFewFoldersOpenHoweverWideOrDeep)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 200; i++)
        files.push_back("d" + std::to_string(i) + "/f");
    std::string deep = "deep";
    for (int i = 0; i < 60; i++)
        deep += "/l" + std::to_string(i);
    files.push_back(deep + "/f");
    files.push_back("deep/l0/beside");

    ChildSetup setup;
    setup.open_files_limit = 64;
    ChildResult child = RunInChild(
        [&] {
            Utils::OutputTree tree(dir.file("out"));
            // The first failure and how many there were.
            std::string first;
            int failures = 0;
            for (const char *text : {"first", "second"}) {
                for (const std::string &relative : files) {
                    Result result;
                    std::string link;
                    FILE *file = tree.Open(relative, nullptr, result, link);
                    if (!file || fputs(text, file) < 0 || fclose(file) != 0) {
                        if (failures++ == 0)
                            first = relative;
                    }
                }
            }
            return failures ? std::to_string(failures) + " failed, the first " + first : std::string();
        },
        setup);
    ASSERT_TRUE(child.ran) << child.why_not;
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.report, "");
    for (const std::string &relative : {files.front(), files[150], files.back(), files[files.size() - 2]})
        EXPECT_EQ(dir.read("out/" + relative), "second") << relative;
}

TEST(OutputTree, AFolderOpenedBeforeAndSwappedForALinkIsRefused)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    TempDir dir;
    std::filesystem::create_directories(dir.file("outside"));
    Utils::OutputTree tree(dir.file("out"));
    EXPECT_EQ(WriteThrough(tree, "a/first", "first"), Result::opened);
    // More other folders than the tree keeps open: "a" is opened again, by its name.
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(WriteThrough(tree, "d" + std::to_string(i) + "/f", "x"), Result::opened);
    std::filesystem::rename(dir.file("out/a"), dir.file("out/a_moved"));
    ASSERT_EQ(symlink("../outside", dir.file("out/a").c_str()), 0);
    EXPECT_EQ(WriteThrough(tree, "a/second", "second"), Result::link);
    EXPECT_FALSE(dir.exists("outside/second"));
#endif
}

// Another name of an existing output file may lie anywhere: writing the file
// would change it too. The output name gets a new file of its own instead; a
// file with no other name is emptied and written where it is.
TEST(OutputTree, AnOutputFileWithOtherLinksIsReplacedNotWrittenThrough)
{
    TempDir dir;
    dir.write("outside/victim", "victim's content");
    dir.write("out/single", "an earlier extraction, longer");
    std::filesystem::create_directories(dir.file("out/sub"));
    std::filesystem::create_hard_link(dir.file("outside/victim"), dir.file("out/linked"));
    std::filesystem::create_hard_link(dir.file("outside/victim"), dir.file("out/sub/linked"));
    Utils::FileIdentity single_before;
    ASSERT_TRUE(Utils::GetFileIdentity(dir.file("out/single"), single_before));

    Utils::OutputTree tree(dir.file("out"));
    EXPECT_EQ(WriteThrough(tree, "linked", "new"), Result::opened);
    EXPECT_EQ(WriteThrough(tree, "sub/linked", "newer"), Result::opened);
    EXPECT_EQ(WriteThrough(tree, "single", "rewritten"), Result::opened);
    EXPECT_EQ(dir.read("outside/victim"), "victim's content");
    EXPECT_EQ(dir.read("out/linked"), "new");
    EXPECT_EQ(dir.read("out/sub/linked"), "newer");
    EXPECT_EQ(dir.read("out/single"), "rewritten");
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("outside/victim")), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("out/linked")), 1u);
    Utils::FileIdentity single_after;
    ASSERT_TRUE(Utils::GetFileIdentity(dir.file("out/single"), single_after));
    EXPECT_TRUE(single_after == single_before);
}

// Files in folders that the tree keeps open take no open of a folder; the
// folders used last stay open while others come and go, and a folder that is
// no longer open is found again from the deepest one that still is.
TEST(OutputTree, OpensAFolderOnlyWhenItIsNotAmongThoseUsedLast)
{
    TempDir dir;
    uint64_t opens = 0;
    Utils::OutputTree::CountFolderOpensForTesting(&opens);
    {
        Utils::OutputTree tree(dir.file("out"));
        for (int i = 0; i < 2000; i++) {
            const std::string relative = std::string("a/b/c/d/e/") + (i % 2 ? "y" : "x") + "/f" + std::to_string(i);
            ASSERT_EQ(WriteThrough(tree, relative, "x"), Result::opened) << relative;
        }
        // The folder itself, a to e, x and y.
        EXPECT_EQ(opens, 8u);

        // One folder used between every two new ones stays open however many
        // come after it; each new one is opened from "cold", which stays open too.
        opens = 0;
        for (int i = 0; i < 300; i++) {
            ASSERT_EQ(WriteThrough(tree, "a/b/c/d/e/x/g" + std::to_string(i), "x"), Result::opened);
            ASSERT_EQ(WriteThrough(tree, "cold/" + std::to_string(i) + "/f", "x"), Result::opened);
        }
        EXPECT_EQ(opens, 1u + 300u);

        // Its parents went long ago: y is opened again from the deepest one
        // still open, the folder itself.
        opens = 0;
        EXPECT_EQ(WriteThrough(tree, "a/b/c/d/e/y/again", "x"), Result::opened);
        EXPECT_EQ(opens, 6u);
    }
    Utils::OutputTree::CountFolderOpensForTesting(nullptr);
    EXPECT_EQ(dir.read("out/a/b/c/d/e/y/f1999"), "x");
    EXPECT_EQ(dir.read("out/cold/299/f"), "x");
}

#ifndef _WIN32
// Takes every descriptor the process has left.
std::vector<int> TakeAllDescriptors()
{
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    return taken;
}

void GiveBack(const std::vector<int> &taken)
{
    for (int fd : taken)
        close(fd);
}

int FreeDescriptors()
{
    const std::vector<int> taken = TakeAllDescriptors();
    GiveBack(taken);
    return static_cast<int>(taken.size());
}
#endif

// The folders a tree keeps open are a share of the descriptors the process
// may have, so that the archive's containers and the files written keep theirs.
TEST(OutputTree, KeepsFewerFoldersOpenUnderALowerLimitOfOpenFiles)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
#ifndef _WIN32
    TempDir dir;
    ChildSetup setup;
    setup.open_files_limit = 40;
    ChildResult child = RunInChild(
        [&] {
            std::string report;
            // A quarter of what is free, and the folder itself: with nothing
            // else open, and beside 24 files the process keeps open.
            for (const int others : {0, 24}) {
                std::vector<int> kept;
                for (int i = 0; i < others; i++)
                    kept.push_back(dup(0));
                const int free_before = FreeDescriptors();
                {
                    Utils::OutputTree tree(dir.file("out"));
                    for (int i = 0; i < 100; i++) {
                        if (WriteThrough(tree, "d" + std::to_string(i) + "/f", "x") != Result::opened)
                            return "d" + std::to_string(i) + " failed";
                    }
                    const int held = free_before - FreeDescriptors();
                    if (held < 1 || held > free_before / 4 + 1)
                        report += std::to_string(held) + " of " + std::to_string(free_before) + " held; ";
                }
                for (int fd : kept)
                    close(fd);
            }
            return report;
        },
        setup);
    ASSERT_TRUE(child.ran) << child.why_not;
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.report, "");
    EXPECT_EQ(dir.read("out/d99/f"), "x");
#endif
}

// Other files of the process took every descriptor left: the tree closes the
// folders it keeps, all but the one it opens in, and tries once more.
TEST(OutputTree, GivesBackItsFoldersWhenTheProcessRunsOutOfDescriptors)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
#ifndef _WIN32
    TempDir dir;
    ChildSetup setup;
    setup.open_files_limit = 64;
    ChildResult child = RunInChild(
        [&] {
            Utils::OutputTree tree(dir.file("out"));
            std::string report;
            auto write = [&](const std::string &relative, bool out_of_descriptors, bool fill_first) {
                if (fill_first) {
                    for (int i = 0; i < 20; i++)
                        WriteThrough(tree, "kept" + std::to_string(i) + "/f", "first");
                }
                std::vector<int> taken;
                if (out_of_descriptors)
                    taken = TakeAllDescriptors();
                Result result;
                std::string link;
                FILE *file = tree.Open(relative, nullptr, result, link);
                const int error = errno;
                GiveBack(taken);
                if (!file)
                    report += relative + " failed: " + strerror(error) + "; ";
                else if (fputs("second", file) < 0 || fclose(file) != 0)
                    report += relative + " not written; ";
            };
            // The file itself, in a folder still open: the folder itself goes too.
            write("kept19/g", true, true);
            // The folder itself, with only folders below it still open.
            for (int i = 0; i < 10; i++)
                write("kept19/s" + std::to_string(i) + "/f", false, false);
            write("fresh/f", true, false);
            // New folders below the folder itself and below an open one, and deep.
            for (const std::string relative : {"new/f", "kept19/new/f", "deep/1/2/3/4/5/f"})
                write(relative, true, true);
            return report;
        },
        setup);
    ASSERT_TRUE(child.ran) << child.why_not;
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(child.report, "");
    for (const std::string relative : {"kept19/g", "fresh/f", "new/f", "kept19/new/f", "deep/1/2/3/4/5/f"})
        EXPECT_EQ(dir.read("out/" + relative), "second") << relative;
#endif
}

#ifndef _WIN32
struct Access {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const Access &o) const { return mode == o.mode && uid == o.uid && gid == o.gid; }
};

std::ostream &operator<<(std::ostream &out, const Access &a)
{
    return out << std::oct << a.mode << std::dec << " " << a.uid << ":" << a.gid;
}

Access AccessOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return Access{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}
#endif

// The new file made for a name with other links is no more open than the
// old one was: it takes its mode (set-id bits aside: the content is new),
// and its owner and group where the run may give them.
TEST(OutputTree, AReplacedOutputFileKeepsTheOldOnesAccess)
{
    SKIP_ON_WINDOWS("owners and mode bits");
#ifndef _WIN32
    const std::string why_not = WhyNoUnprivilegedChild();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char *name;
        Access before, after;
    };
    const Case cases[] = {
        {"private", {0600, kNobody, kNobody}, {0600, kNobody, kNobody}},
        {"group", {0640, kNobody, 0}, {0640, kNobody, 0}},
        {"program", {0755, 0, kNobody}, {0755, 0, kNobody}},
        {"setid", {06750, kNobody, kNobody}, {0750, kNobody, kNobody}},
        {"unreadable", {0200, kNobody, kNobody}, {0200, kNobody, kNobody}},
    };
    TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    for (const Case &c : cases) {
        for (const std::string &name : {std::string(c.name), std::string(c.name) + ".single"}) {
            dir.write("out/" + name, "private content");
            ASSERT_EQ(chown(dir.file("out/" + name).c_str(), c.before.uid, c.before.gid), 0);
            ASSERT_EQ(chmod(dir.file("out/" + name).c_str(), c.before.mode), 0);
        }
        std::filesystem::create_hard_link(dir.file("out/" + std::string(c.name)),
                                          dir.file(std::string("other-") + c.name));
    }

    const mode_t old_umask = umask(0);
    {
        Utils::OutputTree tree(dir.file("out"));
        for (const Case &c : cases) {
            EXPECT_EQ(WriteThrough(tree, c.name, "new"), Result::opened);
            EXPECT_EQ(WriteThrough(tree, std::string(c.name) + ".single", "new"), Result::opened);
        }
    }
    umask(old_umask);
    for (const Case &c : cases) {
        const std::string linked = dir.file("out/" + std::string(c.name));
        EXPECT_EQ(std::filesystem::hard_link_count(linked), 1u) << c.name;
        EXPECT_EQ(AccessOf(linked), c.after) << c.name;
        EXPECT_EQ(dir.read(std::string("other-") + c.name), "private content") << c.name;
        EXPECT_EQ(AccessOf(dir.file(std::string("other-") + c.name)), c.before) << c.name;
        // With one name the file is emptied where it is and keeps all it had.
        EXPECT_EQ(AccessOf(linked + ".single"), c.before) << c.name;
        EXPECT_EQ(dir.read("out/" + std::string(c.name) + ".single"), "new") << c.name;
    }

    // A run that may not give the file to its old owner or group keeps it
    // closed to its own group as far as the old file was to everyone.
    TempDir shared;
    std::filesystem::create_directories(shared.file("out"));
    ASSERT_TRUE(HandToNobody(shared.path()));
    shared.write("out/root", "root's content");
    ASSERT_EQ(chmod(shared.file("out/root").c_str(), 0662), 0);
    std::filesystem::create_hard_link(shared.file("out/root"), shared.file("root-elsewhere"));
    ChildSetup setup;
    setup.as_nobody = true;
    ChildResult child = RunInChild(
        [&] {
            Utils::OutputTree tree(shared.file("out"));
            Result result;
            std::string link;
            FILE *file = tree.Open("root", nullptr, result, link);
            if (!file)
                return std::string("not opened");
            fputs("nobody's", file);
            return std::string(fclose(file) == 0 ? "" : "not closed");
        },
        setup);
    ASSERT_TRUE(child.ran) << child.why_not;
    EXPECT_EQ(child.report, "") << child.err;
    EXPECT_EQ(AccessOf(shared.file("out/root")), (Access{0622, kNobody, kNobody}));
    EXPECT_EQ(shared.read("root-elsewhere"), "root's content");
#endif
}

} // namespace

#ifdef _WIN32
#include "platform_windows_api.h"
#include <sddl.h>

namespace {

// The DACL of path in SDDL, with its protection; empty when it cannot be read.
std::string DaclOf(const std::string &path)
{
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<BYTE> security(needed ? needed : 1);
    char *text = nullptr;
    if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, security.data(), needed, &needed) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(security.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
        return "";
    const std::string dacl = text;
    LocalFree(text);
    return dacl;
}

} // namespace
#endif

namespace {

// On Windows the new file takes the old one's DACL and its attributes that
// say nothing of the content (hidden, here).
TEST(OutputTree, AReplacedOutputFileKeepsTheOldOnesSecurity)
{
    SKIP_UNLESS_WINDOWS("security descriptors and file attributes");
#ifdef _WIN32
    TempDir dir;
    dir.write("outside/victim", "private content");
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_hard_link(dir.file("outside/victim"), dir.file("out/linked"));
    // Administrators alone, nothing handed down from the folder.
    PSECURITY_DESCRIPTOR admins_only = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;BA)", SDDL_REVISION_1,
                                                                     &admins_only, nullptr));
    const bool set = SetFileSecurityA(dir.file("out/linked").c_str(), DACL_SECURITY_INFORMATION, admins_only);
    LocalFree(admins_only);
    ASSERT_TRUE(set);
    ASSERT_TRUE(SetFileAttributesA(dir.file("out/linked").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Wine makes a file's DACL from its mode bits and keeps no other.
    const std::string dacl_before = DaclOf(dir.file("out/linked"));
    if (!test_platform::RunningUnderWine()) {
        ASSERT_EQ(dacl_before, "D:P(A;;FA;;;BA)");
    }

    {
        Utils::OutputTree tree(dir.file("out"));
        EXPECT_EQ(WriteThrough(tree, "linked", "new"), Result::opened);
    }
    EXPECT_EQ(dir.read("outside/victim"), "private content");
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("out/linked")), 1u);
    EXPECT_EQ(DaclOf(dir.file("out/linked")), dacl_before);
    const DWORD attributes = GetFileAttributesA(dir.file("out/linked").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
#endif
}

} // namespace
