// A rewrite in place cut off at each of its steps (the child that writes ends
// there at once, as a kill would end it), then the next start: the file is
// whole again, on every link, and nothing of the rewrite is left.
#include "UtilsRewriteRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AppendOnlyFolder.h"
#include "ChildRun.h"
#include "FileOverwrite.h"
#include "RewriteJournal.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "UtilsFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The library's calls of fsync land here; with a log named, each appends the
// synced file's device and inode, so a test can see what a child put on disk
// before it stopped.
static const char *sync_log = nullptr;
extern "C" int fsync(int fd)
{
    struct stat st;
    if (sync_log && fstat(fd, &st) == 0) {
        const std::string line = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n";
        int log = open(sync_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (log >= 0) {
            (void)!write(log, line.data(), line.size());
            close(log);
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}
#endif

namespace fs = std::filesystem;
using file_write::RewriteStop;
using std::string;

namespace {

string Pattern(size_t size, unsigned seed)
{
    string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
    return data;
}

std::vector<string> Names(const string &folder)
{
    std::vector<string> names;
    for (const auto &entry : fs::directory_iterator(test_platform::Utf8Path(folder)))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

string Undone(const string &path)
{
    return "An interrupted rewrite of \"" + path + "\" was undone.\n";
}

class RewriteRecoveryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(test_platform::Utf8Path(temp_folder));
        fs::create_directories(test_platform::Utf8Path(folder));
    }

    // The index with its old content and a second hard link, so that it is
    // rewritten in place.
    void WriteLinkedIndex()
    {
        fs::remove(test_platform::Utf8Path(other));
        dir.write("arc/" + name, old_content);
        fs::create_hard_link(test_platform::Utf8Path(index), test_platform::Utf8Path(other));
    }

    // Has a child write the new content, ending at `stop`; true when it ended there.
    bool CutOffRewrite(RewriteStop stop)
    {
        ChildResult run = RunInChild(
            [&] {
                file_write::SetRewriteStopForTesting(stop);
                Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false);
                return string("not stopped");
            },
            ChildSetup());
        EXPECT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ(run.status, file_write::kStoppedForTesting) << run.report << run.err;
        return run.ran && run.status == file_write::kStoppedForTesting;
    }

    TempDir dir;
    string state_folder = dir.file("state");
    test_platform::ScopedEnv state_env{test_platform::kCopyFolderVariable, state_folder.c_str()};
    // The user's folder for copies, below it.
    string temp_folder = dir.file("state/velmor_rdb");
    string folder = dir.file("arc");
    string name = "index.rdb";
    string index = dir.file("arc/index.rdb");
    string other = dir.file("linked.rdb");
    string old_content = Pattern(300 * 1024, 1);
    string new_content = Pattern(200 * 1024 + 7, 2);
};

// Each step, with the copy of the old content beside the index, and in the
// user's folder for copies when another program's file holds the name beside
// it. Where the new content is whole, the copy is only removed.
TEST_F(RewriteRecoveryTest, ACutOffRewriteInPlaceIsUndoneAtTheNextStart)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step");
    const struct
    {
        const char *name;
        RewriteStop stop;
        bool undone; // false: the copy was torn and the index never touched, or the new content is whole
        bool old;    // the index holds the old content afterwards, else the new
    } steps[] = {
        {"copy half made", RewriteStop::copy_midway, false, true},
        {"copy made", RewriteStop::copy_made, true, true},
        {"new content half written", RewriteStop::target_midway, true, true},
        {"new content written", RewriteStop::target_written, false, false},
        {"before the copy is removed", RewriteStop::before_commit, false, false},
    };
    const string foreign = "a file of another program";
    for (bool copy_in_temp : {false, true}) {
        if (copy_in_temp)
            dir.write("arc/index.rdb.undo", foreign);
        const std::vector<string> expected_names =
            copy_in_temp ? std::vector<string>{"index.rdb", "index.rdb.undo"} : std::vector<string>{"index.rdb"};
        for (const auto &step : steps) {
            SCOPED_TRACE(string(step.name) + (copy_in_temp ? ", copy in the temporary folder" : ""));
            WriteLinkedIndex();
            ASSERT_TRUE(CutOffRewrite(step.stop));
            EXPECT_EQ(Names(temp_folder).size(), copy_in_temp ? 1u : 0u);
            EXPECT_TRUE(Utils::HasInterruptedRewrite(index));

            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(testing::internal::GetCapturedStdout(), step.undone ? Undone(index) : "");

            EXPECT_EQ(dir.read("arc/index.rdb"), step.old ? old_content : new_content);
            EXPECT_EQ(dir.read("linked.rdb"), step.old ? old_content : new_content);
            EXPECT_EQ(Names(folder), expected_names);
            EXPECT_EQ(Names(temp_folder), std::vector<string>{});
            // A file of the copy's name is enough for a look at names.
            EXPECT_EQ(Utils::HasInterruptedRewrite(index), copy_in_temp);
            EXPECT_EQ(dir.read("arc/index.rdb.undo"), copy_in_temp ? foreign : "");
        }
    }
    // With nothing cut off, a start does nothing and says nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dir.read("arc/index.rdb.undo"), foreign);
}

// Before the index is touched, its copy and the copy's folder are on disk, and
// the copy is readable by no one but the index's owner.
TEST_F(RewriteRecoveryTest, TheCopyIsOnDiskBeforeTheIndexIsTouched)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step, fsync seen by the test");
#ifndef _WIN32
    WriteLinkedIndex();
    // As root, for another user's index: the copy is that user's.
    const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    ASSERT_EQ(0, chown(index.c_str(), owner, static_cast<gid_t>(-1)));
    const string log = dir.file("synced");
    sync_log = log.c_str();
    const bool stopped = CutOffRewrite(RewriteStop::copy_made);
    sync_log = nullptr;
    ASSERT_TRUE(stopped);
    auto identity = [](const string &path) {
        struct stat st;
        EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n";
    };
    const string synced = dir.read("synced");
    EXPECT_NE(synced.find(identity(index + ".undo")), string::npos) << "the copy";
    EXPECT_NE(synced.find(identity(folder)), string::npos) << "the copy's folder";
    EXPECT_EQ(synced.find(identity(index)), string::npos) << "the index, which must not be touched yet";
    EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
    struct stat copy;
    ASSERT_EQ(0, stat((index + ".undo").c_str(), &copy));
    EXPECT_EQ(copy.st_mode & 0777, 0600u);
    EXPECT_EQ(copy.st_uid, owner);
#endif
}

// In the shared temporary folder anyone may make a file of the copy's name: one
// that neither the index's owner, this user nor the administrator made is
// never applied and never removed.
TEST_F(RewriteRecoveryTest, ACopyOfAnotherUserIsNeverApplied)
{
    SKIP_ON_WINDOWS("owners of files");
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    dir.write("arc/index.rdb.undo", "another program's file");
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
    ASSERT_EQ(Names(temp_folder).size(), 1u);
    const string planted = temp_folder + "/" + Names(temp_folder)[0];
    ASSERT_EQ(0, chown(planted.c_str(), 65534, 65534));
    const string torn = dir.read("linked.rdb");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dir.read("linked.rdb"), torn);
    EXPECT_EQ(Names(temp_folder).size(), 1u);

    // Given back to the index's owner, it is what a cut-off rewrite left.
    ASSERT_EQ(0, chown(planted.c_str(), 0, 0));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
    EXPECT_EQ(dir.read("linked.rdb"), old_content);
    EXPECT_EQ(Names(temp_folder).size(), 0u);
#endif
}

// No room to put the old content back at the start (writes capped below its
// size): the copy stays, the message says where, and a later start undoes it.
TEST_F(RewriteRecoveryTest, AnUndoThatFailsKeepsTheCopyForTheNextStart)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step, with a cap on the size of written files");
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
    ASSERT_NE(dir.read("linked.rdb"), old_content);

    ChildSetup capped;
    capped.file_size_limit = old_content.size() / 2;
    ChildResult run = RunInChild([&] { return Utils::UndoInterruptedRewrite(index) ? "true" : "false"; }, capped);
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "false");
    EXPECT_EQ(run.err, "Could not undo an interrupted rewrite of \"" + index + "\" (" + strerror(EFBIG) +
                           "); its old content is kept in \"" + index + ".undo\".\n");
    EXPECT_EQ(Names(folder), (std::vector<string>{"index.rdb", "index.rdb.undo"}));
    EXPECT_TRUE(Utils::HasInterruptedRewrite(index));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
    EXPECT_EQ(dir.read("linked.rdb"), old_content);
    EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"});
}

// A rewrite that fails and cannot put the old content back either (as on a
// full copy-on-write disk) keeps the copy, and the next start puts it back:
// from beside the index, or from the temporary folder when another program's
// file holds the name beside it.
TEST_F(RewriteRecoveryTest, ARestoreThatFailedInTheRewriteIsRetriedAtTheNextStart)
{
    for (bool copy_in_temp : {false, true}) {
        SCOPED_TRACE(copy_in_temp ? "copy in the temporary folder" : "copy beside the index");
        if (copy_in_temp)
            dir.write("arc/index.rdb.undo", "a file of another program");
        WriteLinkedIndex();
        // Both cut at a page, as a full disk cuts a write.
        file_write::SetOverwriteFailureForTesting(8192);
        rewrite_journal::SetRestoreFailureForTesting(4096);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
        const string messages = testing::internal::GetCapturedStderr();
        ASSERT_EQ(Names(temp_folder).size(), copy_in_temp ? 1u : 0u);
        // The copy is named as the system gives the folder it is in.
        const string kept = "The old content of \"" + index + "\" is kept in \"";
        const string tail = (copy_in_temp ? Names(temp_folder)[0] : "index.rdb.undo") + "\"\n" +
                            "Cannot open for overwrite/create, the file \"" + index +
                            "\"\nError given by the system: " + strerror(EIO) + "\n";
        EXPECT_EQ(messages.substr(0, kept.size()), kept);
        ASSERT_GE(messages.size(), tail.size());
        EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail);
        EXPECT_NE(dir.read("linked.rdb"), old_content);
        EXPECT_TRUE(Utils::HasInterruptedRewrite(index));

        testing::internal::CaptureStdout();
        EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
        EXPECT_EQ(dir.read("linked.rdb"), old_content);
        const std::vector<string> expected_names =
            copy_in_temp ? std::vector<string>{"index.rdb", "index.rdb.undo"} : std::vector<string>{"index.rdb"};
        EXPECT_EQ(Names(folder), expected_names);
        EXPECT_EQ(Names(temp_folder), std::vector<string>{});
    }
}

// Temporaries of replacements cut off before their swap are removed at the next
// start, shortened names too; other files that look alike are left.
TEST_F(RewriteRecoveryTest, TemporariesOfACutOffReplacementAreRemoved)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step");
    // 81 three-byte characters: the temporary's whole name would pass 255 bytes.
    string long_name;
    for (int i = 0; i < 81; i++)
        long_name += "\xE7\xB4\xA2";
    long_name += ".rdb";
    for (const string &index_name : {string("index.rdb"), long_name}) {
        SCOPED_TRACE(index_name.size());
        fs::remove_all(test_platform::Utf8Path(folder));
        name = index_name;
        index = dir.file("arc/" + name);
        dir.write("arc/" + name, old_content);
        std::vector<string> kept = {"other.rdb.tmp1_2", "index.rdb.tmp12_x", "index.rdb.tmp", "index.rdb.tmp1_2.bak",
                                    "index.rdb.tmp_3", "index.rdb.old12_3"};
        for (const string &look_alike : kept)
            dir.write("arc/" + look_alike, "kept");
        kept.push_back(name);
        std::sort(kept.begin(), kept.end());

        ASSERT_TRUE(CutOffRewrite(RewriteStop::temporary_written));
        ASSERT_EQ(Names(folder).size(), kept.size() + 1);
        EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(dir.read("arc/" + name), old_content);
        EXPECT_EQ(Names(folder), kept);
        EXPECT_FALSE(Utils::HasInterruptedRewrite(index));
    }
}

// Where no folder lets the copy be removed (both append-only), the commit marks
// it spent: a later start leaves the new content, and a later rewrite uses the
// copy's name again.
TEST_F(RewriteRecoveryTest, ACopyThatCannotBeRemovedIsNeverAppliedAfterTheCommit)
{
    AppendOnlyFolder index_folder(folder);
    if (!index_folder.active())
        GTEST_SKIP() << index_folder.why_not();
    AppendOnlyFolder copy_folder(temp_folder);
    if (!copy_folder.active())
        GTEST_SKIP() << copy_folder.why_not();
    dir.write("arc/index.rdb", old_content);
    for (const string *content : {&new_content, &old_content}) {
        ASSERT_TRUE(Utils::WriteFileBool(index, content->data(), content->size(), true, false));
        EXPECT_EQ(dir.read("arc/index.rdb"), *content);
        EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"});
        EXPECT_EQ(Names(temp_folder).size(), 1u);

        testing::internal::CaptureStdout();
        EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(dir.read("arc/index.rdb"), *content);
    }
}

} // namespace
