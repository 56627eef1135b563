// End-to-end tests of two runs on one archive: a reimport batch holds the
// archive for itself, by whatever path the index is reached, refuses to write
// over another run's change, and never lets two runs append over each other;
// a start that only loads makes no file. The built tool runs as child
// processes, some of them driven answer by answer while others run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "ChildRun.h"
#include "FileOverwrite.h"
#include "InteractiveProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "ToolTexts.h"
#include "UtilsFile.h"
#include "UtilsFileLock.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using tool_texts::kMainMenu;
using tool_texts::kBack;
using tool_texts::kReimportPrompt;
using tool_texts::IdName;

const std::string kExe = VELMOR_RDB_EXE;
constexpr uint32_t kTypeG1m = 0x563BDEF1;

const std::string kBusy = "The archive is being changed by another program; try again when it has finished.\n";
const std::string kNotReimported = "File wasn't reimported.\n";
const std::string kStale = "The archive was changed by another program since it was loaded, so it was not changed "
                           "now. Start the tool again to reimport into it.\n";

// Some hundred bytes, of sizes that vary from entry to entry.
std::string Repeated(const std::string &text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += text;
    return out;
}

std::string OldData(uint32_t id)
{
    return Repeated("old " + IdName(id) + "\n", 10 + id % 7);
}

// What an extracted file holds, in a word: failures name it without dumping it.
std::string KindOf(const std::string &got, const std::string &old_data, const std::string &replacement)
{
    if (got == old_data)
        return "old data";
    if (got == replacement)
        return "replacement";
    return "neither (" + std::to_string(got.size()) + " bytes)";
}

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Windows replaces the index in more than one step (Wine for certain), and not
// while another process reads it: a run that loads at that moment finds no
// index, and a rewrite while another run loads fails. Either way that run
// changed nothing and said so.
bool WindowsIndexReplacementShows(const std::string &err)
{
    return test_platform::kWindows && (EndsWith(err, "Load failed.\n") || EndsWith(err, "Failed to resave .rdb\n"));
}

class LockE2eTest : public ::testing::Test
{
protected:
    // Entries first_id .. first_id + count - 1, every other one a chunk run.
    void WriteArchive(uint32_t first_id, uint32_t count)
    {
        ArchiveBuilder b;
        for (uint32_t id = first_id; id < first_id + count; id++)
            b.Add(id, kTypeG1m, OldData(id), id % 2 == 0);
        b.Write(dir.file("arc"), "test.rdb");
    }

    ProcessResult Run(const std::string &input)
    {
        ProcessResult r = RunProcessWithInput(kExe, dir.path(), {"arc/test.rdb"}, input);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    std::string Extracted(uint32_t id)
    {
        Run("1\n3\n" + IdName(id) + "\n");
        return dir.read("arc/" + IdName(id));
    }

    std::string Loaded(size_t entries) const
    {
        return "Loading rdb file... done (rdb has " + std::to_string(entries) + " files)\n";
    }

    std::string Index() const { return dir.read("arc/test.rdb"); }
    std::string WriteBin() const { return dir.read("arc/test.rdb.bin_9"); }

    TempDir dir;
};

// A run waits at its menu while another reimports and ends; the first one's
// reimport then finds the index changed and writes nothing.
TEST_F(LockE2eTest, ARunLoadedBeforeAnotherRunsReimportIsRefusedAndLosesNothing)
{
    WriteArchive(0x100, 3);
    dir.write("in_b/0x100.g1m", "replacement from run B");
    dir.write("in_a/0x101.g1m", "replacement from run A");

    InteractiveProcess a(kExe, dir.path(), {"arc/test.rdb"});
    ASSERT_TRUE(a.WaitForOutput(kMainMenu));

    ProcessResult b = Run("2\nin_b/0x100.g1m\n");
    EXPECT_EQ(b.out, Loaded(3) + kMainMenu + kReimportPrompt + "Reimporting in_b/0x100.g1m...\n" +
                         "File succesfully reimported.\n" + kBack);
    EXPECT_EQ(b.err, "");
    const std::string index = Index();
    const std::string write_bin = WriteBin();

    a.Write("2\n");
    ASSERT_TRUE(a.WaitForOutput(kReimportPrompt));
    a.Write("in_a/0x101.g1m\n");
    ASSERT_TRUE(a.WaitForOutput(kBack));
    ProcessResult a_end = a.Finish();
    EXPECT_EQ(a_end.out, Loaded(3) + kMainMenu + kReimportPrompt + "Reimporting in_a/0x101.g1m...\n" + kBack);
    EXPECT_EQ(a_end.err, kStale);
    EXPECT_TRUE(Index() == index) << "the index changed";
    EXPECT_TRUE(WriteBin() == write_bin) << "the .bin_9 changed";

    EXPECT_EQ(Extracted(0x100), "replacement from run B");
    EXPECT_EQ(KindOf(Extracted(0x101), OldData(0x101), ""), "old data");

    // Started again, it reimports on top of the other run's change.
    ProcessResult again = Run("2\nin_a/0x101.g1m\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(Extracted(0x100), "replacement from run B");
    EXPECT_EQ(Extracted(0x101), "replacement from run A");
}

// Two runs reimport folders of different files into one archive at the same
// moment: each one's files are in, whole, or it was refused and changed
// nothing; no entry ends up with bytes of neither kind.
TEST_F(LockE2eTest, TwoRunsReimportingAtOnceNeverAppendOverEachOther)
{
    constexpr uint32_t kFirst = 0x1000;
    constexpr uint32_t kPerRun = 100;
    const char *folders[2] = {"in_a", "in_b"};
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(dir.file("arc"));
        WriteArchive(kFirst, 2 * kPerRun);
        std::map<uint32_t, std::string> replacement;
        for (int run = 0; run < 2; run++) {
            for (uint32_t id = kFirst + run * kPerRun; id < kFirst + (run + 1) * kPerRun; id++) {
                replacement[id] = Repeated(std::string("new by ") + folders[run] + " round " +
                                               std::to_string(round) + " " + IdName(id) + "\n",
                                           20 + id % 5);
                dir.write(std::string(folders[run]) + "/" + IdName(id), replacement[id]);
            }
        }

        InteractiveProcess a(kExe, dir.path(), {"arc/test.rdb"});
        InteractiveProcess b(kExe, dir.path(), {"arc/test.rdb"});
        a.Write("2\nin_a\n");
        b.Write("2\nin_b\n");
        ProcessResult ends[2] = {a.Finish(), b.Finish()};

        bool done[2];
        for (int run = 0; run < 2; run++) {
            const ProcessResult &r = ends[run];
            done[run] = r.out.find("100 files were reimported.\n") != std::string::npos;
            const bool refused = r.err == kBusy || r.err == kStale || WindowsIndexReplacementShows(r.err);
            EXPECT_NE(done[run], refused) << folders[run] << ":\n" << r.out << r.err;
            if (done[run]) {
                EXPECT_EQ(r.err, "") << folders[run];
            }
        }

        ProcessResult all = Run("1\n1\n");
        EXPECT_EQ(all.err, "");
        for (const auto &entry : replacement) {
            const uint32_t id = entry.first;
            const int run = id < kFirst + kPerRun ? 0 : 1;
            EXPECT_EQ(KindOf(dir.read("arc/test/" + IdName(id)), OldData(id), entry.second),
                      done[run] ? "replacement" : "old data")
                << IdName(id);
        }
    }
}

// While another program holds the archive, a reimport changes nothing and
// says so; loading and extraction go on as usual.
TEST_F(LockE2eTest, AReimportWhileAnotherProgramHoldsTheArchiveChangesNothing)
{
    WriteArchive(0x100, 3);
    dir.write("in/0x100.g1m", "first replacement");
    dir.write("in2/0x101.g1m", "second replacement");
    ASSERT_EQ(Run("2\nin/0x100.g1m\n").err, "");
    const std::string index = Index();
    const std::string write_bin = WriteBin();

    Utils::FileLock other;
    ASSERT_EQ(other.TryLock(dir.file("arc/test.rdb.bin_9")), Utils::FileLock::Result::taken);
    ProcessResult r = Run("2\nin2/0x101.g1m\n");
    EXPECT_EQ(r.out, Loaded(3) + kMainMenu + kReimportPrompt + "Reimporting in2/0x101.g1m...\n" + kBack);
    EXPECT_EQ(r.err, kBusy);
    EXPECT_TRUE(Index() == index) << "the index changed";
    EXPECT_TRUE(WriteBin() == write_bin) << "the .bin_9 changed";
    EXPECT_EQ(Extracted(0x100), "first replacement");

    other.Release();
    r = Run("2\nin2/0x101.g1m\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Extracted(0x101), "second replacement");
    EXPECT_EQ(Extracted(0x100), "first replacement");
}

// The index compared is its content: a rewrite of the same size that keeps
// the file's time is still another run's change.
TEST_F(LockE2eTest, AnIndexChangedInContentOnlyIsNotWrittenOver)
{
    WriteArchive(0x100, 3);
    dir.write("in/0x100.g1m", "first replacement");
    dir.write("in2/0x101.g1m", "second replacement");
    ASSERT_EQ(Run("2\nin/0x100.g1m\n").err, "");

    InteractiveProcess a(kExe, dir.path(), {"arc/test.rdb"});
    ASSERT_TRUE(a.WaitForOutput(kMainMenu));
    std::string changed = Index();
    changed[0x14] ^= 1; // the header word, carried unchanged by every rewrite
    const auto time = fs::last_write_time(dir.file("arc/test.rdb"));
    dir.write("arc/test.rdb", changed);
    fs::last_write_time(dir.file("arc/test.rdb"), time);
    const std::string write_bin = WriteBin();

    // Refused at every attempt of this run.
    a.Write("2\n");
    ASSERT_TRUE(a.WaitForOutput(kReimportPrompt));
    a.Write("in2/0x101.g1m\n");
    ASSERT_TRUE(a.WaitForOutput(kBack));
    a.Write("\n2\n");
    ASSERT_TRUE(a.WaitForOutput(kReimportPrompt, 2));
    a.Write("in2/0x101.g1m\n");
    ASSERT_TRUE(a.WaitForOutput(kBack, 2));
    EXPECT_EQ(a.Finish().err, kStale + kStale);
    EXPECT_TRUE(Index() == changed) << "the index changed";
    EXPECT_TRUE(WriteBin() == write_bin) << "the .bin_9 changed";
}

// An in-place rewrite of the index (it has another hard link) cut off midway,
// as a kill cuts it: the next start puts the old index back on both links
// before it loads, unless another run holds the archive, whose copy it leaves
// alone.
TEST_F(LockE2eTest, ARewriteCutOffMidwayIsUndoneByTheNextStartThatGetsTheArchive)
{
    SKIP_ON_WINDOWS("a forked child that ends in the middle of a rewrite");
    WriteArchive(0x100, 40);
    if (!fs::exists(dir.file("arc/test.rdb.bin_9")))
        dir.write("arc/test.rdb.bin_9", "");
    const std::string old_index = Index();
    fs::create_hard_link(dir.file("arc/test.rdb"), dir.file("linked.rdb"));
    std::string new_index = old_index + std::string(4096, 'x');
    for (size_t i = 0x40; i < new_index.size(); i += 7)
        new_index[i] ^= 0x5A;

    ChildResult cut = RunInChild(
        [&] {
            file_write::SetRewriteStopForTesting(file_write::RewriteStop::target_midway);
            Utils::WriteFileBool(dir.file("arc/test.rdb"), new_index.data(), new_index.size(), true, false);
            return std::string("not stopped");
        },
        ChildSetup());
    ASSERT_TRUE(cut.ran) << cut.why_not;
    ASSERT_EQ(cut.status, file_write::kStoppedForTesting) << cut.report << cut.err;
    ASSERT_NE(Index(), old_index);
    ASSERT_TRUE(fs::exists(dir.file("arc/test.rdb.undo")));
    const std::string copy = dir.read("arc/test.rdb.undo");

    {
        // A writing run holds the index file, here through its other link.
        Utils::FileLock other;
        ASSERT_EQ(other.TryLock(dir.file("linked.rdb")), Utils::FileLock::Result::taken);
        ProcessResult held = Run("");
        EXPECT_EQ(held.out.find("interrupted"), std::string::npos) << held.out;
        EXPECT_EQ(dir.read("arc/test.rdb.undo"), copy);
    }

    ProcessResult r = Run("");
    EXPECT_EQ(r.out.substr(0, r.out.find("Loading")),
              "An interrupted rewrite of \"arc/test.rdb\" was undone.\n");
    EXPECT_NE(r.out.find(Loaded(40)), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(Index() == old_index) << "the index is not the old one";
    EXPECT_TRUE(dir.read("linked.rdb") == old_index) << "the other link is not the old index";
    EXPECT_FALSE(fs::exists(dir.file("arc/test.rdb.undo")));

    // Nothing left to undo: the next start says nothing of it.
    r = Run("");
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_TRUE(Index() == old_index);
}

// Entries first .. first + count - 1, each with its own replacement file in
// `folder`, named by id.
std::map<uint32_t, std::string> WriteReplacements(const TempDir &dir, const std::string &folder, uint32_t first,
                                                  uint32_t count)
{
    std::map<uint32_t, std::string> replacement;
    for (uint32_t id = first; id < first + count; id++) {
        replacement[id] = Repeated("new from " + folder + " " + IdName(id) + "\n", 20 + id % 5);
        dir.write(folder + "/" + IdName(id), replacement[id]);
    }
    return replacement;
}

// How a second folder holds the same archive.
enum class SecondFolder
{
    hard_links,    // a mod manager's deployment
    symbolic_links, // one link per file
    folder_link,   // the folder itself is a link
};

// The second folder's archive files are the first's, by links; neither has a
// write container yet.
void LinkArchive(const TempDir &dir, SecondFolder how)
{
    const std::string from = dir.file("arc"), to = dir.file("arc2");
    fs::remove(dir.file("arc/test.rdb.bin_9"));
    if (how == SecondFolder::folder_link) {
        fs::create_directory_symlink(from, to);
        return;
    }
    fs::create_directory(to);
    for (const auto &entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (how == SecondFolder::hard_links)
            fs::create_hard_link(entry.path(), target);
        else
            fs::create_symlink(entry.path(), target);
    }
}

// Two runs reimport folders of different files at the same moment, one
// through each of two folders that hold one index file: one of them is
// refused and changes nothing, the other's files are all in, and no entry
// reads as bytes of another.
TEST_F(LockE2eTest, TwoRunsThroughTwoFoldersOfOneIndexNeverBothWrite)
{
    constexpr uint32_t kFirst = 0x1000;
    constexpr uint32_t kPerRun = 100;
    const std::vector<std::pair<SecondFolder, const char *>> setups = {
        {SecondFolder::hard_links, "hard links"},
        {SecondFolder::symbolic_links, "symbolic links"},
        {SecondFolder::folder_link, "a linked folder"},
    };
    for (const auto &setup : setups) {
        SCOPED_TRACE(setup.second);
        if (test_platform::kWindows && setup.first != SecondFolder::hard_links)
            continue; // symbolic links there need a privilege
        fs::remove_all(dir.file("arc"));
        fs::remove_all(dir.file("arc2"));
        WriteArchive(kFirst, 2 * kPerRun);
        LinkArchive(dir, setup.first);
        const char *folders[2] = {"arc", "arc2"};
        std::map<uint32_t, std::string> replacement[2] = {WriteReplacements(dir, "in_a", kFirst, kPerRun),
                                                          WriteReplacements(dir, "in_b", kFirst + kPerRun, kPerRun)};

        // Both have loaded the same index before either writes.
        InteractiveProcess a(kExe, dir.path(), {"arc/test.rdb"});
        InteractiveProcess b(kExe, dir.path(), {"arc2/test.rdb"});
        ASSERT_TRUE(a.WaitForOutput(kMainMenu));
        ASSERT_TRUE(b.WaitForOutput(kMainMenu));
        a.Write("2\nin_a\n");
        b.Write("2\nin_b\n");
        ProcessResult ends[2] = {a.Finish(), b.Finish()};

        bool done[2];
        for (int run = 0; run < 2; run++) {
            const ProcessResult &r = ends[run];
            done[run] = r.out.find("100 files were reimported.\n") != std::string::npos;
            const bool refused = r.err == kBusy || r.err == kStale || WindowsIndexReplacementShows(r.err);
            EXPECT_NE(done[run], refused) << folders[run] << ":\n" << r.out << r.err;
        }
        EXPECT_NE(done[0], done[1]) << "exactly one run may write:\n" << ends[0].err << ends[1].err;
        if (done[0] == done[1])
            continue;
        const int winner = done[0] ? 0 : 1;

        // Through the winner's folder: its files, whole, and the old data.
        for (int through : {winner, 1 - winner}) {
            SCOPED_TRACE(std::string("extracted through ") + folders[through]);
            const std::string out = std::string(folders[through]) + "/test";
            fs::remove_all(dir.file(out));
            ProcessResult all = RunProcessWithInput(kExe, dir.path(), {std::string(folders[through]) + "/test.rdb"},
                                                    "1\n1\n");
            if (through == winner) {
                EXPECT_EQ(all.err, "");
            }
            for (int run = 0; run < 2; run++) {
                for (const auto &entry : replacement[run]) {
                    const uint32_t id = entry.first;
                    const std::string name = out + "/" + IdName(id);
                    const std::string kind = run == winner ? "replacement" : "old data";
                    // The loser's folder has its own write container, without
                    // the winner's records: those fail (no file or an empty
                    // one), never read as other bytes.
                    if (through != winner && run == winner && (!dir.exists(name) || dir.read(name).empty()))
                        continue;
                    EXPECT_EQ(KindOf(dir.read(name), OldData(id), entry.second), kind) << IdName(id);
                }
            }
        }
    }
}

// The write container is opened again under the lock: one replaced by a copy
// of itself after the menu opened it gets the batch's records, not the file
// that is no longer at its name.
TEST_F(LockE2eTest, AWriteContainerReplacedAfterTheMenuOpenedItGetsTheRecords)
{
    SKIP_ON_WINDOWS("a file that another process holds open cannot be replaced there");
    WriteArchive(0x100, 3);
    dir.write("in/0x100.g1m", "first replacement");
    dir.write("in2/0x101.g1m", "second replacement");
    ASSERT_EQ(Run("2\nin/0x100.g1m\n").err, "");

    InteractiveProcess a(kExe, dir.path(), {"arc/test.rdb"});
    a.Write("2\n");
    ASSERT_TRUE(a.WaitForOutput(kReimportPrompt));
    fs::copy_file(dir.file("arc/test.rdb.bin_9"), dir.file("arc/copy.bin_9"));
    fs::rename(dir.file("arc/copy.bin_9"), dir.file("arc/test.rdb.bin_9"));
    a.Write("in2/0x101.g1m\n");
    ASSERT_TRUE(a.WaitForOutput(kBack));
    ProcessResult r = a.Finish();
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("File succesfully reimported.\n"), std::string::npos) << r.out;
    EXPECT_EQ(Extracted(0x101), "second replacement");
    EXPECT_EQ(Extracted(0x100), "first replacement");
}

// The archive is taken at the first file that will be written, not before:
// a batch that matches nothing says so even while another program holds it.
TEST_F(LockE2eTest, ABatchThatMatchesNothingSaysSoWhileAnotherProgramHoldsTheArchive)
{
    WriteArchive(0x100, 3);
    dir.write("one/0x999.g1m", "no such entry");
    dir.write("two/0x998.g1m", "no such entry");
    dir.write("two/0x997.g1m", "no such entry");
    if (!fs::exists(dir.file("arc/test.rdb.bin_9")))
        dir.write("arc/test.rdb.bin_9", "");
    const std::string index = Index();
    InteractiveProcess other(VELMOR_LOCK_HOLDER_EXE, dir.path(), {"arc/test.rdb", "arc/test.rdb.bin_9"});
    ASSERT_TRUE(other.WaitForOutput("taken\n"));

    ProcessResult r = Run("2\none/0x999.g1m\n");
    EXPECT_EQ(r.out, Loaded(3) + kMainMenu + kReimportPrompt + "Reimporting one/0x999.g1m...\n" + kNotReimported +
                         kBack);
    EXPECT_EQ(r.err, "(Skipping this file) Failed to find a file with filename hash of 0x00000999\n");
    r = Run("2\ntwo\n");
    EXPECT_NE(r.out.find("0 files were reimported.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kBusy), std::string::npos) << r.err;
    EXPECT_TRUE(Index() == index);
}

// Whatever lies at the name of a rollback copy, a start that only loads makes
// no file: the index's own lock is enough to keep writing runs away.
TEST_F(LockE2eTest, AStartThatOnlyLoadsMakesNoFile)
{
    WriteArchive(0x100, 3);
    fs::remove(dir.file("arc/test.rdb.bin_9"));
    dir.write("arc/test.rdb.undo", "anyone's file");
    std::vector<std::string> before;
    for (const auto &entry : fs::directory_iterator(dir.file("arc")))
        before.push_back(entry.path().filename().string());

    ProcessResult r = Run("");
    EXPECT_NE(r.out.find(Loaded(3)), std::string::npos) << r.out << r.err;
    for (const auto &entry : fs::directory_iterator(dir.file("arc"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << name << " was made";
    }
}

// The write container is never made through a link at its name: a dangling
// one leaves its target unmade and the archive unchanged.
TEST_F(LockE2eTest, TheWriteContainerIsNeverMadeThroughALink)
{
    SKIP_ON_WINDOWS("symbolic links need a privilege there");
    WriteArchive(0x100, 3);
    dir.write("in/0x100.g1m", "replacement");
    fs::remove(dir.file("arc/test.rdb.bin_9"));
    fs::create_directory(dir.file("elsewhere"));
    fs::create_symlink(dir.file("elsewhere/target.bin"), dir.file("arc/test.rdb.bin_9"));
    const std::string index = Index();

    ProcessResult r = Run("2\nin/0x100.g1m\n");
    EXPECT_NE(r.err.find("Failed to create file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/target.bin")));
    EXPECT_TRUE(fs::is_symlink(dir.file("arc/test.rdb.bin_9")));
    EXPECT_TRUE(Index() == index);
}

// Root reimporting into another user's archive makes the write container
// that user's, as the rewritten index stays that user's: the owner's own
// runs go on appending to it.
TEST_F(LockE2eTest, AWriteContainerMadeByRootBelongsToTheArchivesOwner)
{
    SKIP_ON_WINDOWS("owners that a test can set");
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    WriteArchive(0x100, 3);
    fs::remove(dir.file("arc/test.rdb.bin_9"));
    dir.write("in/0x100.g1m", "replacement");
    ASSERT_TRUE(HandToNobody(dir.file("arc")));
    ProcessResult r = Run("2\nin/0x100.g1m\n");
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("arc/test.rdb.bin_9").c_str(), &st));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(Extracted(0x100), "replacement");
#endif
}

} // namespace
