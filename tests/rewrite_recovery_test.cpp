// Start-up: a cut-off rewrite of the index is undone while this run holds the
// index's lock, and left alone while another run holds it, by whatever path;
// the start makes no file. The two recovery calls are replaced by ones that
// count and look at the lock.
#include "rewrite_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "InteractiveProcess.h"
#include "TempDir.h"
#include "UtilsFileLock.h"
#include "archive_lock.h"

namespace {

using Result = Utils::FileLock::Result;

const std::string kHolder = VELMOR_LOCK_HOLDER_EXE;

struct Calls
{
    bool interrupted = false; // what the check answers
    int checks = 0;
    int undos = 0;
    std::string checked_path;
    Result lock_during_undo = Result::failed; // what another lock finds meanwhile
} calls;

bool FakeHasInterruptedRewrite(const std::string &path)
{
    calls.checks++;
    calls.checked_path = path;
    return calls.interrupted;
}

bool FakeUndoInterruptedRewrite(const std::string &path)
{
    calls.undos++;
    Utils::FileLock other;
    calls.lock_during_undo = other.TryLock(path);
    return true;
}

const RewriteRecovery kFakeRecovery = {FakeHasInterruptedRewrite, FakeUndoInterruptedRewrite};

class StartupRecovery : public testing::Test
{
protected:
    void SetUp() override
    {
        calls = Calls();
        dir.write("arc/test.rdb", "index");
    }

    TempDir dir;
    const std::string rdb_path = dir.file("arc/test.rdb");
    const std::string bin9_path = dir.file("arc/test.rdb.bin_9");
};

TEST_F(StartupRecovery, NothingToUndoTakesNoLockAndMakesNothing)
{
    recover_interrupted_rewrite(rdb_path, kFakeRecovery);
    EXPECT_EQ(calls.checks, 1);
    EXPECT_EQ(calls.checked_path, rdb_path);
    EXPECT_EQ(calls.undos, 0);
    EXPECT_FALSE(dir.exists("arc/test.rdb.bin_9"));
}

TEST_F(StartupRecovery, ACutOffRewriteIsUndoneUnderTheLockThenTheLockIsLetGo)
{
    calls.interrupted = true;
    // No write container yet: none is made, the index itself is locked.
    recover_interrupted_rewrite(rdb_path, kFakeRecovery);
    EXPECT_EQ(calls.undos, 1);
    EXPECT_EQ(calls.lock_during_undo, Result::busy);
    EXPECT_FALSE(dir.exists("arc/test.rdb.bin_9"));
    Utils::FileLock after;
    EXPECT_EQ(after.TryLock(rdb_path), Result::taken);
    after.Release();

    dir.write("arc/test.rdb.bin_9", "records");
    recover_interrupted_rewrite(rdb_path, kFakeRecovery);
    EXPECT_EQ(calls.undos, 2);
    EXPECT_EQ(dir.read("arc/test.rdb.bin_9"), "records");
}

// A writing run holds the index and its write container; one that reaches the
// same index through another folder holds the same index file.
TEST_F(StartupRecovery, TheCopyOfARunHoldingTheIndexByAnyPathIsLeftAlone)
{
    dir.write("arc/test.rdb.bin_9", "records");
    std::filesystem::create_directory(dir.file("other"));
    std::filesystem::create_hard_link(rdb_path, dir.file("other/test.rdb"));
    const std::vector<std::vector<std::string>> holders = {
        {rdb_path, bin9_path},
        {dir.file("other/test.rdb")},
    };
    for (const auto &held : holders) {
        SCOPED_TRACE(held[0]);
        calls = Calls();
        calls.interrupted = true;
        InteractiveProcess writing_run(kHolder, dir.path(), held);
        ASSERT_TRUE(writing_run.WaitForOutput("taken\n"));

        recover_interrupted_rewrite(rdb_path, kFakeRecovery);
        EXPECT_EQ(calls.checks, 1);
        EXPECT_EQ(calls.undos, 0);
        EXPECT_EQ(dir.read("arc/test.rdb.bin_9"), "records");

        // Once that run is done, the next start undoes what is left.
        EXPECT_EQ(writing_run.Finish().status, 0);
        recover_interrupted_rewrite(rdb_path, kFakeRecovery);
        EXPECT_EQ(calls.undos, 1);
    }
}

} // namespace
