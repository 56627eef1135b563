// End-to-end tests of the copy that an in-place rewrite of the index keeps:
// a run is cut off in its rewrite (a forked child that loads, reimports and
// rewrites the index as the tool does, and ends at one step as a kill ends
// it); then users and other runs do what they do with the built tool, and the
// next start puts the copy back only onto the file it was made from and only
// over what its own rewrite wrote, and finds it wherever it was kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppendOnlyFolder.h"
#include "ArchiveBuilder.h"
#include "ChildRun.h"
#include "FileOverwrite.h"
#include "InteractiveProcess.h"
#include "LoopMount.h"
#include "MemoryStream.h"
#include "ProcessRunner.h"
#include "RdbFile.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "ToolTexts.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using file_write::RewriteStop;

namespace {

using tool_texts::kMainMenu;
using tool_texts::kBack;
using tool_texts::kReimportPrompt;
using tool_texts::IdName;

const std::string kExe = VELMOR_RDB_EXE;
constexpr uint32_t kTypeG1m = 0x563BDEF1;
constexpr uint32_t kFirst = 0x100;
// Enough entries for an index of several 4 KiB pieces: a rewrite cut off
// midway has then written some of them.
constexpr uint32_t kOldCount = 300;
constexpr uint32_t kUserCount = 340;
constexpr uint32_t kLast = kFirst + kOldCount - 1;

const std::string kReimported = "File succesfully reimported.\n";
const std::string kUndone = "An interrupted rewrite of \"arc/sys.rdb\" was undone.\n";

std::string Data(const std::string &version, uint32_t id)
{
    std::string text;
    for (uint32_t i = 0; i < 5 + id % 7; i++)
        text += version + " " + IdName(id) + "\n";
    return text;
}

std::string Loaded(size_t entries)
{
    return "Loading rdb file... done (rdb has " + std::to_string(entries) + " files)\n";
}

// The one line of a start that left a copy alone because its index was changed
// since the cut-off rewrite: it names the copy.
bool IsKeptLine(const std::string &err, const std::string &copy)
{
    const std::string head = "\"arc/sys.rdb\" was changed since a rewrite of it was cut off, so its old content "
                             "was not put back; it is kept in \"" + copy + "\" after ";
    const std::string tail = " bytes, and removing that copy lets rewrites go on in its place.\n";
    return err.size() > head.size() + tail.size() && err.compare(0, head.size(), head) == 0 &&
           err.compare(err.size() - tail.size(), tail.size(), tail) == 0 &&
           err.find('\n') == err.size() - 1;
}

std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t CountFiles(const std::string &folder)
{
    if (!fs::is_directory(folder))
        return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Writes content over the file at path, as cp does: the same file, new bytes.
void WriteOver(const std::string &path, const std::string &content)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

class RecoveryE2eTest : public ::testing::Test
{
protected:
    TempDir dir;
    // The copies that cannot lie beside go to this test's own state folder.
    test_platform::ScopedEnv state_env{test_platform::kCopyFolderVariable, dir.file("state").c_str()};

    void SetUp() override
    {
        SKIP_ON_WINDOWS("a forked child that ends in the middle of a rewrite");
        WriteArchive("arc", "old", kOldCount);
        // One write container for every folder that links to these files.
        dir.write("arc/sys.rdb.bin_9", "");
        old_index = Index();
        ASSERT_GT(old_index.size(), 3 * 4096u);
    }

    void WriteArchive(const std::string &folder, const std::string &version, uint32_t count)
    {
        ArchiveBuilder b;
        for (uint32_t id = kFirst; id < kFirst + count; id++)
            b.Add(id, kTypeG1m, Data(version, id), id % 2 == 0);
        b.Write(dir.file(folder), "sys.rdb");
    }

    std::string Index() const { return dir.read("arc/sys.rdb"); }

    ProcessResult Run(const std::string &input, const std::string &rdb = "arc/sys.rdb")
    {
        ProcessResult r = RunProcessWithInput(kExe, dir.path(), {rdb}, input);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    // A reimport of `ids` into arc/sys.rdb, as the tool makes it, cut off at
    // `stop`. The first and the last entry change the first and the last piece
    // of the index: one cut off midway holds then neither the old nor the new index.
    void CutReimport(const std::vector<uint32_t> &ids, RewriteStop stop)
    {
        const std::string rdb_path = dir.file("arc/sys.rdb");
        ChildResult cut = RunInChild(
            [&] {
                RdbFile rdb(rdb_path);
                if (!rdb.LoadFromFile(rdb_path, true) || !rdb.SetWriteBin(rdb_path + ".bin_9", -1, 9))
                    return std::string("not loaded");
                for (uint32_t id : ids) {
                    const std::string data = Data("cut", id);
                    MemoryStream input;
                    input.Write(data.data(), data.size());
                    input.Seek(0, 0);
                    if (!rdb.ReimportFile(rdb.FindFileByID(id), &input))
                        return std::string("not reimported");
                }
                if (!rdb.FlushWriteBin())
                    return std::string("not flushed");
                file_write::SetRewriteStopForTesting(stop);
                rdb.SaveToFile(rdb_path, true, false);
                return std::string("not stopped");
            },
            ChildSetup());
        ASSERT_TRUE(cut.ran) << cut.why_not;
        ASSERT_EQ(cut.status, file_write::kStoppedForTesting) << cut.report << cut.err;
    }

    // What extraction of `id` through rdb gives, "<failed>" when it fails.
    std::string Extracted(uint32_t id, const std::string &rdb = "arc/sys.rdb")
    {
        const std::string out = rdb.substr(0, rdb.rfind('/') + 1) + IdName(id);
        fs::remove(dir.file(out));
        ProcessResult r = Run("1\n3\n" + IdName(id) + "\n", rdb);
        if (r.out.find("File succesfully extracted.\n") == std::string::npos)
            return "<failed>";
        return dir.read(out);
    }

    std::string old_index;
};

// ------------------------------------------------------------ a user's replacement

enum class Replacement
{
    moved,  // mv of new files over the old ones
    copied, // cp over the old files: the same files, new bytes
};

class UsersReplacement : public RecoveryE2eTest, public ::testing::WithParamInterface<Replacement>
{
};

// A rewrite of a hard-linked index is cut off midway; the user then puts
// another version of the archive in place. The next start leaves the user's
// index as it is, says in one line where the old content is kept, and loads
// the user's archive.
TEST_P(UsersReplacement, IsNeverWrittenOverByTheOldIndex)
{
    fs::create_hard_link(dir.file("arc/sys.rdb"), dir.file("linked.rdb"));
    CutReimport({kFirst, kLast}, RewriteStop::target_midway);
    ASSERT_TRUE(dir.exists("arc/sys.rdb.undo"));
    ASSERT_NE(Index(), old_index);

    WriteArchive("user", "user", kUserCount);
    const std::string user_index = dir.read("user/sys.rdb");
    for (const auto &entry : fs::directory_iterator(dir.file("user"))) {
        if (!entry.is_regular_file())
            continue;
        const std::string to = dir.file("arc/" + entry.path().filename().string());
        if (GetParam() == Replacement::moved)
            fs::rename(entry.path(), to);
        else
            WriteOver(to, dir.read("user/" + entry.path().filename().string()));
    }
    ASSERT_EQ(fs::equivalent(dir.file("arc/sys.rdb"), dir.file("linked.rdb")), GetParam() == Replacement::copied);
    const std::string copy = dir.read("arc/sys.rdb.undo");

    ProcessResult r = Run("");
    EXPECT_TRUE(IsKeptLine(r.err, "arc/sys.rdb.undo")) << r.err;
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, Loaded(kUserCount).size()), Loaded(kUserCount)) << r.out << r.err;
    EXPECT_TRUE(Index() == user_index) << "the user's index was written over";
    EXPECT_TRUE(dir.read("arc/sys.rdb.undo") == copy) << "the copy was changed";

    EXPECT_EQ(Extracted(kFirst + kUserCount - 1), Data("user", kFirst + kUserCount - 1));
    EXPECT_EQ(Extracted(kFirst), Data("user", kFirst));

    // The user goes on reimporting into their archive; the kept copy stays as
    // it is, said so once, at the start.
    dir.write("in/" + IdName(kFirst), Data("new", kFirst));
    r = Run("2\nin/" + IdName(kFirst) + "\n");
    EXPECT_NE(r.out.find(kReimported), std::string::npos) << r.out << r.err;
    const std::string first_line = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_TRUE(IsKeptLine(first_line, "arc/sys.rdb.undo")) << r.err;
    EXPECT_EQ(r.err, first_line);
    EXPECT_TRUE(dir.read("arc/sys.rdb.undo") == copy) << "the copy was changed";
    EXPECT_EQ(CountFiles(dir.file("state/velmor_rdb")), 0u);
    EXPECT_EQ(Extracted(kFirst), Data("new", kFirst));
    EXPECT_EQ(Extracted(kFirst + kUserCount - 1), Data("user", kFirst + kUserCount - 1));
}

INSTANTIATE_TEST_SUITE_P(ByMoveOrCopy, UsersReplacement, ::testing::Values(Replacement::moved, Replacement::copied),
                         [](const auto &info) { return info.param == Replacement::moved ? "Moved" : "Copied"; });

// ------------------------------------------------------------ another run's success

enum class OtherRun
{
    second_folder, // through a second folder of hard links of the same files
    replace_route, // the index lost its other link: the other run replaces it whole
};

class AnotherRunsSuccess : public RecoveryE2eTest, public ::testing::WithParamInterface<OtherRun>
{
};

// A run is cut off with its copy on disk, before it touched the index; another
// run, loaded before, then reimports through another path or route. The copy's
// owner's next start never undoes that run's reimport.
TEST_P(AnotherRunsSuccess, IsNeverUndoneByTheCopysOwner)
{
    const uint32_t cut_id = kFirst + 1, other_id = kFirst + 2;
    std::string other_rdb = "arc/sys.rdb";
    if (GetParam() == OtherRun::second_folder) {
        fs::create_directory(dir.file("arc2"));
        for (const auto &entry : fs::directory_iterator(dir.file("arc")))
            fs::create_hard_link(entry.path(), dir.file("arc2") / entry.path().filename());
        other_rdb = "arc2/sys.rdb";
    } else {
        fs::create_hard_link(dir.file("arc/sys.rdb"), dir.file("linked.rdb"));
    }
    dir.write("in/" + IdName(other_id), Data("other", other_id));

    InteractiveProcess other(kExe, dir.path(), {other_rdb});
    ASSERT_TRUE(other.WaitForOutput(kMainMenu));
    CutReimport({cut_id}, RewriteStop::copy_made);
    ASSERT_TRUE(dir.exists("arc/sys.rdb.undo"));
    ASSERT_TRUE(Index() == old_index);
    if (GetParam() == OtherRun::replace_route)
        fs::remove(dir.file("linked.rdb"));

    other.Write("2\nin/" + IdName(other_id) + "\n");
    ASSERT_TRUE(other.WaitForOutput(kBack));
    ProcessResult o = other.Finish();
    EXPECT_NE(o.out.find(kReimported), std::string::npos) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    const std::string other_index = Index();
    ASSERT_NE(other_index, old_index);

    ProcessResult r = Run("");
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    if (GetParam() == OtherRun::second_folder) {
        EXPECT_TRUE(IsKeptLine(r.err, "arc/sys.rdb.undo")) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(r.out.find(Loaded(kOldCount)), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(Index() == other_index) << "the other run's index was undone";
    EXPECT_EQ(Extracted(other_id), Data("other", other_id));
    EXPECT_EQ(Extracted(other_id, other_rdb), Data("other", other_id));
    EXPECT_EQ(Extracted(cut_id), Data("old", cut_id));
}

INSTANTIATE_TEST_SUITE_P(ByPathOrRoute, AnotherRunsSuccess,
                         ::testing::Values(OtherRun::second_folder, OtherRun::replace_route),
                         [](const auto &info) {
                             return info.param == OtherRun::second_folder ? "SecondFolderOfHardLinks"
                                                                          : "ReplaceRoute";
                         });

// A second user who may write the index but cannot read the 0600 copy that a
// cut-off run of its owner left: the rewrite is refused and names the copy,
// and nothing is lost. Once the owner's start has dealt with the copy, that
// user's reimport goes through.
TEST_F(RecoveryE2eTest, ASecondUserWhoCannotReadTheCopyIsRefused)
{
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: a second user (nobody) on the first one's archive";
    const std::string why_no_child = WhyNoUnprivilegedChild();
    if (!why_no_child.empty())
        GTEST_SKIP() << why_no_child;
    const uint32_t cut_id = kFirst + 1, other_id = kFirst + 2;
    fs::create_hard_link(dir.file("arc/sys.rdb"), dir.file("linked.rdb"));
    dir.write("in/" + IdName(other_id), Data("nobody", other_id));
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    for (const char *name : {"arc/sys.rdb", "arc/sys.rdb.bin_9"})
        fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read |
                                            fs::perms::others_write);
    // nobody's own state folder, where its copy could go.
    fs::create_directories(dir.file("nobody-state"));
    ASSERT_TRUE(HandToNobody(dir.file("nobody-state")));

    CutReimport({cut_id}, RewriteStop::copy_made);
    ASSERT_TRUE(dir.exists("arc/sys.rdb.undo"));
    const std::string copy = dir.read("arc/sys.rdb.undo");

    // nobody starts a copy of the tool that it can reach.
    std::string why_not;
    const std::string nobody_exe = CopyOfProgramIn(kExe, dir.file("nobody-bin"), why_not);
    ASSERT_FALSE(nobody_exe.empty()) << why_not;
    ChildSetup as_nobody;
    as_nobody.as_nobody = true;
    auto nobody_reimport = [&] {
        test_platform::ScopedEnv nobody_state(test_platform::kCopyFolderVariable, dir.file("nobody-state").c_str());
        ProcessResult run =
            RunProcessWithInput(nobody_exe, dir.path(), {"arc/sys.rdb"}, "2\nin/" + IdName(other_id) + "\n");
        return run.out + run.err;
    };
    ChildResult refused = RunInChild(nobody_reimport, as_nobody);
    ASSERT_TRUE(refused.ran) << refused.why_not;
    EXPECT_NE(refused.report.find("\"arc/sys.rdb\" was not rewritten: \"arc/sys.rdb.undo\", the copy of its old "
                                  "content that an earlier rewrite left, cannot be read or checked (Permission "
                                  "denied); removing that copy lets rewrites go on.\n"),
              std::string::npos)
        << refused.report;
    EXPECT_EQ(refused.report.find(kReimported), std::string::npos) << refused.report;
    EXPECT_TRUE(Index() == old_index) << "the index changed";
    EXPECT_TRUE(dir.read("arc/sys.rdb.undo") == copy) << "the copy changed";

    // The owner's start finds the index as the copy left it.
    ProcessResult r = Run("");
    EXPECT_NE(r.out.find(Loaded(kOldCount)), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(Index() == old_index);
    EXPECT_FALSE(dir.exists("arc/sys.rdb.undo"));

    ChildResult again = RunInChild(nobody_reimport, as_nobody);
    ASSERT_TRUE(again.ran) << again.why_not;
    EXPECT_NE(again.report.find(kReimported), std::string::npos) << again.report;
    ProcessResult owner = Run("");
    EXPECT_EQ(owner.out.find("interrupted"), std::string::npos) << owner.out;
    EXPECT_EQ(Extracted(other_id), Data("nobody", other_id));
    EXPECT_EQ(Extracted(cut_id), Data("old", cut_id));
#endif
}

// ------------------------------------------------------------ the copy found by every start

enum class NoPlaceBeside
{
    taken_name,  // another program's file at the copy's name
    append_only, // a folder that takes new files but lets none go
};

class CopyOutsideTheFolder : public RecoveryE2eTest, public ::testing::WithParamInterface<NoPlaceBeside>
{
};

// A rewrite cut off midway, run with TMPDIR set, while its copy cannot lie
// beside the index: the copy is in the user's state folder, not the temporary
// one, and the next start, without TMPDIR, finds it and undoes the rewrite.
TEST_P(CopyOutsideTheFolder, IsFoundByTheNextStartWhateverTheTemporaryFolder)
{
    const std::string foreign = "another program's notes\n";
    fs::create_hard_link(dir.file("arc/sys.rdb"), dir.file("linked.rdb"));
    if (GetParam() == NoPlaceBeside::taken_name)
        dir.write("arc/sys.rdb.undo", foreign);
    AppendOnlyFolder append_only(dir.file(GetParam() == NoPlaceBeside::append_only ? "arc" : "unused"));
    if (GetParam() == NoPlaceBeside::append_only && !append_only.active())
        GTEST_SKIP() << "needs CAP_LINUX_IMMUTABLE: " << append_only.why_not();
    fs::create_directories(dir.file("tmp"));
    const std::string copies = dir.file("state/velmor_rdb");

    {
        test_platform::ScopedEnv temp(test_platform::kTempFolderVariable, dir.file("tmp").c_str());
        CutReimport({kFirst, kLast}, RewriteStop::target_midway);
    }
    ASSERT_NE(Index(), old_index);
    EXPECT_EQ(CountFiles(dir.file("tmp")), 0u);
    EXPECT_EQ(CountFiles(copies), 1u);

    test_platform::ScopedEnv no_temp(test_platform::kTempFolderVariable, nullptr);
    ProcessResult r = Run("");
    EXPECT_EQ(r.out.substr(0, kUndone.size() + Loaded(kOldCount).size()), kUndone + Loaded(kOldCount))
        << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Index() == old_index) << "the index is not the old one";
    EXPECT_TRUE(dir.read("linked.rdb") == old_index) << "the other link is not the old index";
    EXPECT_EQ(CountFiles(copies), 0u);
    if (GetParam() == NoPlaceBeside::taken_name) {
        EXPECT_EQ(dir.read("arc/sys.rdb.undo"), foreign);
    }
    append_only.Release();
    EXPECT_EQ(Extracted(kFirst), Data("old", kFirst));
    EXPECT_EQ(Extracted(kLast), Data("old", kLast));
}

INSTANTIATE_TEST_SUITE_P(ByWhyNotBeside, CopyOutsideTheFolder,
                         ::testing::Values(NoPlaceBeside::taken_name, NoPlaceBeside::append_only),
                         [](const auto &info) {
                             return info.param == NoPlaceBeside::taken_name ? "NameTakenByAnotherProgram"
                                                                            : "AppendOnlyFolder";
                         });

// ------------------------------------------------------------ kills and remounts

// A reimport killed right after the copy's file was made, before anything was
// written into it: the next start leaves nothing new beside the index, and a
// reimport then lands, its copy beside the index again.
TEST_F(RecoveryE2eTest, AKillBeforeTheCopyIsWrittenLeavesNothingInTheWay)
{
    fs::create_hard_link(dir.file("arc/sys.rdb"), dir.file("linked.rdb"));
    dir.write("in/" + IdName(kFirst), Data("new", kFirst));
    const std::vector<std::string> names = Names(dir.file("arc"));
    CutReimport({kLast}, RewriteStop::copy_created);
    ASSERT_EQ(Names(dir.file("arc")).size(), names.size() + 1) << "no copy begun beside the index";

    ProcessResult r = Run("");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Loaded(kOldCount)), std::string::npos) << r.out;
    EXPECT_EQ(Names(dir.file("arc")), names);
    EXPECT_TRUE(Index() == old_index);

    ProcessResult again = Run("2\nin/" + IdName(kFirst) + "\n");
    EXPECT_NE(again.out.find(kReimported), std::string::npos) << again.out << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(Names(dir.file("arc")), names);
    EXPECT_EQ(CountFiles(dir.file("state/velmor_rdb")), 0u);
    EXPECT_EQ(Extracted(kFirst), Data("new", kFirst));
    EXPECT_EQ(Extracted(kLast), Data("old", kLast));
}

// A reimport into a hard-linked index on a drive (an ext4 image) is cut off
// midway; the drive comes back on another loop device, so under another device
// number. The next start undoes the rewrite and loads the old archive.
TEST_F(RecoveryE2eTest, ACutOffRewriteIsUndoneAfterItsDriveCameBackUnderAnotherDevice)
{
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: an ext4 image on a loop device";
    LoopMount drive(dir.file("drive.img"), dir.file("arc"));
    if (!drive.mounted())
        GTEST_SKIP() << "needs a loop device: " << drive.why_not();
    WriteArchive("arc", "old", kOldCount);
    dir.write("arc/sys.rdb.bin_9", "");
    old_index = Index();
    fs::create_hard_link(dir.file("arc/sys.rdb"), dir.file("arc/linked.rdb"));
    CutReimport({kFirst, kLast}, RewriteStop::target_midway);
    ASSERT_NE(Index(), old_index);
    ASSERT_TRUE(dir.exists("arc/sys.rdb.undo"));
    struct stat before, after;
    ASSERT_EQ(0, stat(dir.file("arc/sys.rdb").c_str(), &before));

    ASSERT_TRUE(drive.AttachAgain()) << drive.why_not();
    ASSERT_EQ(0, stat(dir.file("arc/sys.rdb").c_str(), &after));
    EXPECT_NE(before.st_dev, after.st_dev);
    EXPECT_EQ(before.st_ino, after.st_ino);

    ProcessResult r = Run("");
    EXPECT_EQ(r.out.substr(0, kUndone.size() + Loaded(kOldCount).size()), kUndone + Loaded(kOldCount))
        << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Index() == old_index) << "the index is not the old one";
    EXPECT_TRUE(dir.read("arc/linked.rdb") == old_index) << "the other link is not the old index";
    EXPECT_FALSE(dir.exists("arc/sys.rdb.undo"));
    EXPECT_EQ(Extracted(kFirst), Data("old", kFirst));
#endif
}

} // namespace
