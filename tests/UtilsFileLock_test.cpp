// Locks between runs: one holder at a time, in this process or another, by any
// path to the file; given back when the holder lets go or is killed; kept
// while other handles of the file come and go; never in the way of reading or
// writing the file itself; on the file now at the name, even when it was
// replaced while the lock was being taken.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "FileStream.h"
#include "InteractiveProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "UtilsFileLock.h"
#include "platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Result = Utils::FileLock::Result;

const std::string kHolder = VELMOR_LOCK_HOLDER_EXE;

// What another process finds when it tries to take the lock on path.
std::string OtherProcessTries(const TempDir &dir, const std::string &path)
{
    InteractiveProcess other(kHolder, dir.path(), {path});
    EXPECT_TRUE(other.started());
    return other.Finish().out;
}

TEST(UtilsFileLock, OneHolderAtATimeInOneProcess)
{
    TempDir dir;
    dir.write("lock.bin", "data");
    const std::string path = dir.file("lock.bin");
    Utils::FileLock first, second;
    EXPECT_EQ(first.TryLock(path), Result::taken);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(second.TryLock(path), Result::busy);
    EXPECT_FALSE(second.IsHeld());

    first.Release();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_EQ(second.TryLock(path), Result::taken);
    // Its holder may take it again: the old hold is let go first.
    EXPECT_EQ(second.TryLock(path), Result::taken);
    EXPECT_EQ(first.TryLock(path), Result::busy);
}

TEST(UtilsFileLock, AnotherProcessWaitsUntilTheHolderLetsGoOrIsKilled)
{
    TempDir dir;
    dir.write("lock.bin", "");
    const std::string path = dir.file("lock.bin");
    Utils::FileLock lock;

    {
        InteractiveProcess holder(kHolder, dir.path(), {path});
        ASSERT_TRUE(holder.WaitForOutput("taken\n"));
        EXPECT_EQ(lock.TryLock(path), Result::busy);
        EXPECT_EQ(holder.Finish().status, 0); // its input ended: it let go
    }
    EXPECT_EQ(lock.TryLock(path), Result::taken);
    EXPECT_EQ(OtherProcessTries(dir, path), "busy\n");
    lock.Release();

    // A run killed while it holds the lock loses it with its process.
    InteractiveProcess killed(kHolder, dir.path(), {path});
    ASSERT_TRUE(killed.WaitForOutput("taken\n"));
    EXPECT_EQ(lock.TryLock(path), Result::busy);
    killed.Kill();
    killed.Finish();
    EXPECT_EQ(lock.TryLock(path), Result::taken);
}

// Windows locks are mandatory and POSIX record locks go with any close of the
// file: neither may show here.
TEST(UtilsFileLock, TheFileStaysReadableAndWritableAndClosingOtherHandlesKeepsTheLock)
{
    TempDir dir;
    dir.write("lock.bin", "data");
    const std::string path = dir.file("lock.bin");
    Utils::FileLock lock;
    ASSERT_EQ(lock.TryLock(path), Result::taken);

    {
        FileStream stream("r+b");
        ASSERT_TRUE(stream.LoadFromFile(path));
        char read[4];
        ASSERT_TRUE(stream.Read(read, 4));
        EXPECT_EQ(std::string(read, 4), "data");
        ASSERT_TRUE(stream.Seek(0, 2));
        ASSERT_TRUE(stream.Write("more", 4));
    }
    EXPECT_EQ(dir.read("lock.bin"), "datamore");
    EXPECT_EQ(OtherProcessTries(dir, path), "busy\n");
}

TEST(UtilsFileLock, ALockFileIsMadeWhenMissingAndNeverCutOrReplaced)
{
    TempDir dir;
    const std::string missing = dir.file("new.bin");
    Utils::FileLock lock;
    errno = 0;
    EXPECT_EQ(lock.TryLock(missing), Result::failed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(dir.exists("new.bin"));

    ASSERT_TRUE(Utils::FileLock::CreateLockFile(missing, true));
    EXPECT_EQ(dir.read("new.bin"), "");
    EXPECT_EQ(lock.TryLock(missing), Result::taken);

    // Another run may be appending to it through a handle it opened before.
    dir.write("old.bin", "records of another run");
    platform::FileIdentity before, after;
    ASSERT_TRUE(platform::GetFileIdentity(dir.file("old.bin"), before));
    ASSERT_TRUE(Utils::FileLock::CreateLockFile(dir.file("old.bin"), true));
    EXPECT_EQ(dir.read("old.bin"), "records of another run");
    ASSERT_TRUE(platform::GetFileIdentity(dir.file("old.bin"), after));
    EXPECT_TRUE(before == after);

    std::filesystem::create_directory(dir.file("folder"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::FileLock::CreateLockFile(dir.file("folder"), true));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string head = "Cannot open for overwrite/create, the file \"" + dir.file("folder") +
                             "\"\nError given by the system: ";
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
}

// Every path that leads to the file meets the one lock: hard links, and
// symbolic links to the file or to its folder.
TEST(UtilsFileLock, EveryPathToTheFileMeetsTheSameLock)
{
    TempDir dir;
    dir.write("a/lock.bin", "data");
    fs::create_hard_link(dir.file("a/lock.bin"), dir.file("hard.bin"));
    std::vector<std::string> paths = {dir.file("hard.bin")};
    if (!test_platform::kWindows) {
        fs::create_symlink(dir.file("a/lock.bin"), dir.file("soft.bin"));
        fs::create_directory_symlink(dir.file("a"), dir.file("b"));
        paths.push_back(dir.file("soft.bin"));
        paths.push_back(dir.file("b/lock.bin"));
    }
    Utils::FileLock lock;
    ASSERT_EQ(lock.TryLock(dir.file("a/lock.bin")), Result::taken);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        Utils::FileLock other;
        EXPECT_EQ(other.TryLock(path), Result::busy);
        EXPECT_EQ(OtherProcessTries(dir, path), "busy\n");
    }
    lock.Release();
    for (const std::string &path : paths) {
        Utils::FileLock other;
        EXPECT_EQ(other.TryLock(path), Result::taken) << path;
    }
}

// A rewrite may put a new file at the name while another run opens the old
// one to lock it: the lock ends on the file now at the name.
std::string swap_from, swap_to;
void SwapOnce(const std::string &)
{
    if (swap_from.empty())
        return;
    // As a rewrite puts its new file in place.
    if (platform::ReplaceFileAtomically(swap_from, swap_to))
        swap_from.clear();
}

TEST(UtilsFileLock, AFileReplacedWhileItsLockIsTakenIsLockedInItsStead)
{
    TempDir dir;
    dir.write("lock.bin", "old");
    dir.write("new.bin", "new");
    fs::create_hard_link(dir.file("lock.bin"), dir.file("old.bin")); // keeps the old file at hand
    swap_from = dir.file("new.bin");
    swap_to = dir.file("lock.bin");
    Utils::FileLock::SetLockedHookForTesting(SwapOnce);
    Utils::FileLock lock;
    const Result result = lock.TryLock(dir.file("lock.bin"));
    Utils::FileLock::SetLockedHookForTesting(nullptr);
    ASSERT_EQ(result, Result::taken);
    ASSERT_TRUE(swap_from.empty()) << "the swap did not happen";
    EXPECT_EQ(dir.read("lock.bin"), "new");
    EXPECT_EQ(OtherProcessTries(dir, dir.file("lock.bin")), "busy\n");
    EXPECT_EQ(OtherProcessTries(dir, dir.file("old.bin")), "taken\n");
}

// A file this run may only read (a read-only index rewritten by replacement)
// is still locked against every other holder, whether that one may write the
// file or not.
TEST(UtilsFileLock, AFileThisRunMayOnlyReadIsLockedAgainstEveryOtherHolder)
{
    TempDir dir;
    dir.write("ro.bin", "data");
    const std::string path = dir.file("ro.bin");
    // The other holder as the child's user can start it.
    std::string holder = kHolder;
    auto body = [&] {
        std::string report;
        Utils::FileLock first, second;
        report += first.TryLock(path) == Result::taken ? "first taken;" : "first not taken;";
        report += second.TryLock(path) == Result::busy ? "second busy;" : "second not busy;";
        report += RunProcessWithInput(holder, dir.path(), {path}, "").out == "busy\n" ? "other busy;"
                                                                                     : "other not busy;";
        first.Release();
        report += second.TryLock(path) == Result::taken ? "second taken" : "second not taken";
        return report;
    };
    const std::string expected = "first taken;second busy;other busy;second taken";
#ifdef _WIN32
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(body(), expected);
    fs::permissions(path, fs::perms::owner_all);
#else
    ChildSetup setup;
    setup.as_nobody = geteuid() == 0; // root may write any file
    if (setup.as_nobody) {
        std::string why_not;
        holder = CopyOfProgramIn(kHolder, dir.file("bin"), why_not);
        ASSERT_FALSE(holder.empty()) << why_not;
        ASSERT_TRUE(HandToNobody(dir.path()));
    }
    ASSERT_EQ(0, chmod(path.c_str(), 0444));
    ChildResult run = RunInChild(body, setup);
    if (!run.ran)
        GTEST_SKIP() << run.why_not;
    EXPECT_EQ(run.report, expected) << run.err;

    // One who may write it is kept out by the one who may only read, and the
    // other way round.
    if (setup.as_nobody) {
        Utils::FileLock writer;
        ASSERT_EQ(writer.TryLock(path), Result::taken);
        ChildResult reader = RunInChild(
            [&] {
                Utils::FileLock lock;
                return std::string(lock.TryLock(path) == Result::busy ? "busy" : "not busy");
            },
            setup);
        EXPECT_EQ(reader.report, "busy");
    }
#endif
}

// A name that something else already has is never followed to make a file,
// and a file made anew belongs with the one it was made for.
TEST(UtilsFileLock, ALockFileIsNeverMadeThroughALinkAndTakesTheOwnerOfItsIndex)
{
    SKIP_ON_WINDOWS("symbolic links and owners that a test can set");
#ifndef _WIN32
    TempDir dir;
    fs::create_directory(dir.file("elsewhere"));
    fs::create_symlink(dir.file("elsewhere/target.bin"), dir.file("dangling.bin"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::FileLock::CreateLockFile(dir.file("dangling.bin"), true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open for overwrite/create"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/target.bin")));
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling.bin")));

    // A link to a file is opened as it is: the file stays as it was.
    dir.write("elsewhere/real.bin", "records");
    fs::create_symlink(dir.file("elsewhere/real.bin"), dir.file("link.bin"));
    EXPECT_TRUE(Utils::FileLock::CreateLockFile(dir.file("link.bin"), true));
    EXPECT_EQ(dir.read("elsewhere/real.bin"), "records");
    EXPECT_TRUE(fs::is_symlink(dir.file("link.bin")));

    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a new file another owner";
    dir.write("index.rdb", "index");
    ASSERT_EQ(0, chown(dir.file("index.rdb").c_str(), 65534, 65534));
    ASSERT_TRUE(Utils::FileLock::CreateLockFile(dir.file("index.rdb.bin_9"), true, dir.file("index.rdb")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("index.rdb.bin_9").c_str(), &st));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // One that was there keeps its owner.
    dir.write("mine.bin_9", "records");
    ASSERT_TRUE(Utils::FileLock::CreateLockFile(dir.file("mine.bin_9"), true, dir.file("index.rdb")));
    ASSERT_EQ(0, stat(dir.file("mine.bin_9").c_str(), &st));
    EXPECT_EQ(st.st_uid, 0u);
#endif
}

// Another user's link at the name is followed only to a file of that user's:
// one to anyone else's file is neither made, opened nor locked through, so
// that the folder's owner cannot have this run write a file of root's.
TEST(UtilsFileLock, AnotherUsersLinkLeadsOnlyToThatUsersFiles)
{
    SKIP_ON_WINDOWS("symbolic links and owners that a test can set");
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user";
    TempDir dir;
    dir.write("roots.bin", "root's");
    dir.write("theirs.bin", "nobody's");
    ASSERT_EQ(0, chown(dir.file("theirs.bin").c_str(), 65534, 65534));
    fs::create_symlink(dir.file("roots.bin"), dir.file("to-roots.bin_9"));
    fs::create_symlink(dir.file("theirs.bin"), dir.file("to-theirs.bin_9"));
    for (const char *link : {"to-roots.bin_9", "to-theirs.bin_9"})
        ASSERT_EQ(0, lchown(dir.file(link).c_str(), 65534, 65534));

    EXPECT_FALSE(Utils::FileLock::CreateLockFile(dir.file("to-roots.bin_9"), false));
    EXPECT_EQ(errno, EPERM);
    Utils::FileLock lock;
    EXPECT_EQ(lock.TryLock(dir.file("to-roots.bin_9")), Result::failed);
    EXPECT_EQ(errno, EPERM);

    EXPECT_TRUE(Utils::FileLock::CreateLockFile(dir.file("to-theirs.bin_9"), false));
    EXPECT_EQ(lock.TryLock(dir.file("to-theirs.bin_9")), Result::taken);
    EXPECT_EQ(dir.read("roots.bin"), "root's");
    EXPECT_EQ(dir.read("theirs.bin"), "nobody's");
#endif
}

// A lock knows whether its name still leads to the file it holds.
TEST(UtilsFileLock, ALockTellsWhenItsNameLeadsElsewhere)
{
    TempDir dir;
    dir.write("index.rdb", "index");
    dir.write("other.rdb", "other");
    Utils::FileLock lock;
    EXPECT_FALSE(lock.IsAt(dir.file("index.rdb")));
    ASSERT_EQ(lock.TryLock(dir.file("index.rdb")), Result::taken);
    EXPECT_TRUE(lock.IsAt(dir.file("index.rdb")));
    fs::rename(dir.file("index.rdb"), dir.file("moved.rdb"));
    EXPECT_TRUE(lock.IsAt(dir.file("moved.rdb")));
    fs::copy_file(dir.file("other.rdb"), dir.file("index.rdb"));
    EXPECT_FALSE(lock.IsAt(dir.file("index.rdb")));
    lock.Release();
    EXPECT_FALSE(lock.IsAt(dir.file("moved.rdb")));
}

} // namespace
