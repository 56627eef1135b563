// End-to-end tests of two runs on one archive: a reimport batch holds the
// archive for itself, refuses to write over another run's change, and never
// lets two runs append over each other. The built tool runs as child
// processes, some of them driven answer by answer while others run.
#include <gtest/gtest.h>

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
#include "UtilsFile.h"
#include "UtilsFileLock.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VELMOR_RDB_EXE;
constexpr uint32_t kTypeG1m = 0x563BDEF1;

const std::string kMainMenu = "Select an option (enter number and press enter)\n"
                              "Press Ctrl-C whenever you want to quit the program.\n"
                              "1) Extract file(s)\n"
                              "2) Reimport file(s)\n";
const std::string kReimportPrompt = "Drag here the file to reimport and press enter. You can also drag a directory "
                                    "if you want to reimport multiple files.\n";
const std::string kBack = "Press enter to go back to main menu. Ctrl-C to quit the program\n";
const std::string kBusy = "The archive is being changed by another program; try again when it has finished.\n";
const std::string kStale = "The archive was changed by another program since it was loaded, so it was not changed "
                           "now. Start the tool again to reimport into it.\n";

std::string IdName(uint32_t id)
{
    char name[32];
    snprintf(name, sizeof(name), "0x%08x.g1m", id);
    return name;
}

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
        Utils::FileLock other;
        ASSERT_EQ(other.TryLock(dir.file("arc/test.rdb.bin_9")), Utils::FileLock::Result::taken);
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

} // namespace
