// A reimport batch writes only the files it locked: root reimporting into
// another user's archive, with that user swapping a name for a link to a
// root-only file between the batch's lock and its rewrite, leaves that file
// untouched and says that the archive changed. The batch runs in a forked
// child of the test, as root, with the pause set.
#include "reimport_menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "ChildRun.h"
#include "RdbFile.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "ToolTexts.h"
#include "platform.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTypeG1m = 0x563BDEF1;
const std::string kStale = "The archive was changed by another program since it was loaded, so it was not changed "
                           "now. Start the tool again to reimport into it.\n";

#ifndef _WIN32
const std::string kRootsOwn = "root's own bytes\n";

// What the pause does: the name swapped for a link of the folder's owner.
std::string swapped_name;
std::string link_target;
// Every replacement file made during the batch.
std::vector<std::string> replacements_made;

void SwapNameForLink(const std::string &)
{
    std::error_code ignored; // a failure shows as a file not swapped
    fs::rename(swapped_name, swapped_name + ".moved", ignored);
    fs::create_symlink(link_target, swapped_name, ignored);
    (void)!lchown(swapped_name.c_str(), 65534, 65534);
}

void NoteReplacement(const std::string &temp_path)
{
    replacements_made.push_back(temp_path);
}

struct Case
{
    const char *name;
    const char *swapped;  // below the archive's folder
    bool other_hard_link; // the root-only file has two names: written in place
};
#endif

TEST(ReimportMenu, ANameSwappedBetweenTheLockAndTheRewriteLeavesTheFileItNowLeadsToAlone)
{
    SKIP_ON_WINDOWS("forked children and other users' links");
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the race is root's on another user's archive";
    const Case cases[] = {
        {"write container", "test.rdb.bin_9", false},
        {"index, replaced whole", "test.rdb", false},
        {"index, written in place", "test.rdb", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ArchiveBuilder b;
        b.Add(0x100, kTypeG1m, "old data\n");
        b.Add(0x101, kTypeG1m, "other data\n");
        const std::string rdb_path = b.Write(dir.file("arc"), "test.rdb");
        dir.write("arc/test.rdb.bin_9", "");
        ASSERT_TRUE(HandToNobody(dir.file("arc")));
        dir.write("in/" + tool_texts::IdName(0x100), "replacement\n");
        dir.write("answers", dir.file("in/" + tool_texts::IdName(0x100)) + "\n");
        dir.write("roots/only.bin", kRootsOwn);
        ASSERT_EQ(0, chmod(dir.file("roots").c_str(), 0700));
        ASSERT_EQ(0, chmod(dir.file("roots/only.bin").c_str(), 0600));
        if (c.other_hard_link)
            fs::create_hard_link(dir.file("roots/only.bin"), dir.file("roots/second.bin"));
        const std::string index_before = dir.read("arc/test.rdb");

        swapped_name = dir.file(std::string("arc/") + c.swapped);
        link_target = dir.file("roots/only.bin");
        ChildResult run = RunInChild(
            [&] {
                if (!freopen(dir.file("answers").c_str(), "r", stdin))
                    return std::string("no answers");
                (void)!freopen("/dev/null", "w", stdout); // the menu's prompts
                RdbFile rdb(rdb_path);
                if (!rdb.LoadFromFile(rdb_path, true))
                    return std::string("not loaded");
                set_batch_held_hook_for_testing(SwapNameForLink);
                platform::SetReplacementCreatedHookForTesting(NoteReplacement);
                std::string report = std::to_string(reimport_menu(rdb, rdb_path));
                for (const std::string &temp : replacements_made)
                    report += " made " + temp;
                return report;
            },
            ChildSetup());
        ASSERT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ(run.report, "-1");
        EXPECT_NE(run.err.find(kStale), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("roots/only.bin"), kRootsOwn);
        std::vector<std::string> in_roots;
        for (const auto &entry : fs::directory_iterator(dir.file("roots")))
            in_roots.push_back(entry.path().filename().string());
        EXPECT_EQ(in_roots.size(), c.other_hard_link ? 2u : 1u);
        EXPECT_EQ(dir.read(std::string("arc/") + c.swapped + ".moved"),
                  std::string(c.swapped) == "test.rdb" ? index_before : "");
    }
#endif
}

// Runs one batch on the archive at rdb_path with the answers given, in a
// child (as nobody with as_nobody) where children can be had, else here.
ChildResult RunBatch(const std::string &rdb_path, const std::string &answers_path, bool as_nobody)
{
    auto body = [&] {
        if (!freopen(answers_path.c_str(), "r", stdin))
            return std::string("no answers");
        RdbFile rdb(rdb_path);
        if (!rdb.LoadFromFile(rdb_path, true))
            return std::string("not loaded");
        return std::to_string(reimport_menu(rdb, rdb_path));
    };
#ifdef _WIN32
    (void)as_nobody;
    ChildResult here;
    testing::internal::CaptureStderr();
    here.report = body();
    here.err = testing::internal::GetCapturedStderr();
    here.ran = true;
    return here;
#else
    ChildSetup setup;
    setup.as_nobody = as_nobody;
    return RunInChild(
        [&] {
            (void)!freopen("/dev/null", "w", stdout); // the menu's prompts
            return body();
        },
        setup);
#endif
}

// A write container this run may not write is refused as one that cannot be
// opened for writing, not blamed on a folder the user may write.
TEST(ReimportMenu, AWriteContainerThisRunMayOnlyReadIsOneItCannotOpenForWriting)
{
    TempDir dir;
    ArchiveBuilder b;
    b.Add(0x100, kTypeG1m, "old data\n");
    const std::string rdb_path = b.Write(dir.file("arc"), "test.rdb");
    dir.write("arc/test.rdb.bin_9", "records");
    dir.write("in/" + tool_texts::IdName(0x100), "replacement\n");
    dir.write("answers", dir.file("in/" + tool_texts::IdName(0x100)) + "\n");
    const std::string index_before = dir.read("arc/test.rdb");
    const fs::path bin9 = dir.file("arc/test.rdb.bin_9");
    fs::permissions(bin9, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    bool as_nobody = false;
#ifdef _WIN32
    if (FILE *writable = fopen(bin9.string().c_str(), "r+b")) {
        fclose(writable);
        fs::permissions(bin9, fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "Wine run by root writes read-only files: the attribute keeps nobody out here";
    }
#else
    as_nobody = geteuid() == 0; // root may write any file
    if (as_nobody) {
        ASSERT_TRUE(HandToNobody(dir.path()));
    }
#endif
    ChildResult run = RunBatch(rdb_path, dir.file("answers"), as_nobody);
    fs::permissions(bin9, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "-1");
    EXPECT_NE(run.err.find("Failed to set the .bin for write.\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Failed to create file"), std::string::npos) << run.err;
    EXPECT_EQ(dir.read("arc/test.rdb.bin_9"), "records");
    EXPECT_EQ(dir.read("arc/test.rdb"), index_before);
}

// Another user's link that the lock does not follow, at the index or at the
// write container, is refused by a message that names it and its owner and
// says what to do; the file it leads to stays as it was.
TEST(ReimportMenu, AnotherUsersLinkThatIsNotFollowedIsNamedWithItsOwner)
{
    SKIP_ON_WINDOWS("other users' symbolic links");
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only root can give a link to another user";
    const struct passwd *nobody = getpwuid(65534);
    const std::string owner = nobody ? nobody->pw_name : "65534";
    for (const char *linked : {"test.rdb", "test.rdb.bin_9"}) {
        SCOPED_TRACE(linked);
        TempDir dir;
        ArchiveBuilder b;
        b.Add(0x100, kTypeG1m, "old data\n");
        b.Write(dir.file("game"), "test.rdb"); // root's own install
        dir.write("game/test.rdb.bin_9", "");
        fs::create_directory(dir.file("arc"));
        for (const char *name : {"test.rdb", "test.rdb.bin", "test.rdb.bin_9"}) {
            if (std::string(name) == linked || std::string(name) == "test.rdb.bin")
                fs::create_symlink(dir.file(std::string("game/") + name), dir.file(std::string("arc/") + name));
            else
                fs::copy_file(dir.file(std::string("game/") + name), dir.file(std::string("arc/") + name));
        }
        ASSERT_TRUE(HandToNobody(dir.file("arc")));
        const std::string game_index = dir.read("game/test.rdb");
        dir.write("in/" + tool_texts::IdName(0x100), "replacement\n");
        dir.write("answers", dir.file("in/" + tool_texts::IdName(0x100)) + "\n");

        const std::string link = dir.file(std::string("arc/") + linked);
        ChildResult run = RunBatch(dir.file("arc/test.rdb"), dir.file("answers"), false);
        ASSERT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ(run.report, "-1");
        EXPECT_NE(run.err.find("\"" + link + "\" is a link of user " + owner +
                               " to a file that is not theirs, so it was not followed and the archive was not "
                               "changed. Open the archive by the path of its own files, or run the tool as " +
                               owner + ".\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("Cannot lock"), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("game/test.rdb"), game_index);
        EXPECT_EQ(dir.read("game/test.rdb.bin_9"), "");
    }
#endif
}

} // namespace
