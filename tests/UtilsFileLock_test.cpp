// Locks between runs: one holder at a time, in this process or another; given
// back when the holder lets go or is killed; kept while other handles of the
// file come and go; never in the way of reading or writing the file itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "FileStream.h"
#include "InteractiveProcess.h"
#include "TempDir.h"
#include "UtilsFileLock.h"
#include "platform.h"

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

} // namespace
