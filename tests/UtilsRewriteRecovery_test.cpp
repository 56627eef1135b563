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
#include "platform.h"

#ifdef _WIN32
#include "platform_windows_api.h"
#endif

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

    // What a replacement cut off before its swap leaves: its temporary, written.
    bool LeaveCutOffReplacement()
    {
        if (!test_platform::kWindows)
            return CutOffRewrite(RewriteStop::temporary_written);
        // Without a fork the temporary is made as the writer makes it.
        string target, temp;
        platform::GetWriteRoute(index, target);
        FILE *file = platform::CreateReplacementFile(target, temp);
        if (!file) {
            ADD_FAILURE() << "no temporary beside " << index << ": " << strerror(errno);
            return false;
        }
        const bool written = fwrite(new_content.data(), 1, new_content.size(), file) == new_content.size();
        return fclose(file) == 0 && written;
    }

    TempDir dir;
    string temp_folder = dir.file("temp");
    test_platform::ScopedEnv temp_env{test_platform::kTempFolderVariable, temp_folder.c_str()};
    string folder = dir.file("arc");
    string name = "index.rdb";
    string index = dir.file("arc/index.rdb");
    string other = dir.file("linked.rdb");
    string old_content = Pattern(300 * 1024, 1);
    string new_content = Pattern(200 * 1024 + 7, 2);
};

// Each step, with the copy of the old content beside the index, and in the
// temporary folder when another program's file holds the name beside it.
TEST_F(RewriteRecoveryTest, ACutOffRewriteInPlaceIsUndoneAtTheNextStart)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step");
    const struct
    {
        const char *name;
        RewriteStop stop;
        bool undone; // false: the copy was torn and the index never touched
    } steps[] = {
        {"copy half made", RewriteStop::copy_midway, false},
        {"copy made", RewriteStop::copy_made, true},
        {"new content half written", RewriteStop::target_midway, true},
        {"new content written", RewriteStop::target_written, true},
        {"before the copy is removed", RewriteStop::before_commit, true},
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

            EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
            EXPECT_EQ(dir.read("linked.rdb"), old_content);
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
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_written));
    ASSERT_EQ(Names(temp_folder).size(), 1u);
    const string planted = temp_folder + "/" + Names(temp_folder)[0];
    ASSERT_EQ(0, chown(planted.c_str(), 65534, 65534));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dir.read("linked.rdb"), new_content);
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
    new_content = "short new content";
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_written));
    ASSERT_EQ(dir.read("linked.rdb"), new_content);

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
        file_write::SetOverwriteFailureForTesting(1000);
        rewrite_journal::SetRestoreFailureForTesting(100);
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

// The copy in the temporary folder is named after the index's canonical path,
// so a start that reaches the index by another spelling of its path (another
// case of its names on Windows, a linked folder elsewhere) finds and applies it.
TEST_F(RewriteRecoveryTest, TheCopyInTheTemporaryFolderIsFoundThroughAnyPathToTheIndex)
{
    dir.write("arc/index.rdb.undo", "a file of another program");
    WriteLinkedIndex();
    string typed = dir.path() + "\\ARC\\.\\Index.RDB";
    if (!test_platform::kWindows) {
        fs::create_directory_symlink("arc", test_platform::Utf8Path(dir.file("alias")));
        typed = dir.file("alias/./index.rdb");
    }
    string typed_target, target, beside, typed_copy, copy;
    ASSERT_EQ(platform::GetWriteRoute(typed, typed_target), platform::WriteRoute::update);
    ASSERT_EQ(platform::GetWriteRoute(index, target), platform::WriteRoute::update);
    platform::GetBackupFilePaths(typed_target, beside, typed_copy);
    platform::GetBackupFilePaths(target, beside, copy);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(typed_copy, copy);

    // A rewrite through the typed path fails and cannot put the old content back.
    file_write::SetOverwriteFailureForTesting(1000);
    rewrite_journal::SetRestoreFailureForTesting(100);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(typed, new_content.data(), new_content.size(), true, false));
    const string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Utils::FileExists(copy)) << messages;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
    EXPECT_EQ(dir.read("linked.rdb"), old_content);
    EXPECT_FALSE(Utils::FileExists(copy));
}

// Temporaries of replacements cut off before their swap are removed at the next
// start, shortened names too; other files that look alike are left.
TEST_F(RewriteRecoveryTest, TemporariesOfACutOffReplacementAreRemoved)
{
    // 81 three-byte characters: the temporary's whole name would pass 255 bytes.
    // (Byte paths on Windows stop at MAX_PATH first: see the drive root's case.)
    string long_name;
    for (int i = 0; i < 81; i++)
        long_name += "\xE7\xB4\xA2";
    long_name += ".rdb";
    const std::vector<string> index_names =
        test_platform::kWindows ? std::vector<string>{"index.rdb"} : std::vector<string>{"index.rdb", long_name};
    for (const string &index_name : index_names) {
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

        ASSERT_TRUE(LeaveCutOffReplacement());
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

// Byte paths on Windows stop at MAX_PATH, so a name long enough for its
// temporaries to need shorter names fits only near a drive's root: there too
// the temporary a cut-off replacement left is found and removed, and another
// program's look-alike is left.
TEST_F(RewriteRecoveryTest, ShortenedTemporariesAtADriveRootAreRemoved)
{
    SKIP_UNLESS_WINDOWS("byte paths that stop at MAX_PATH");
    const string root = "C:/";
    const string unique = "velmor_test_" + std::to_string(fs::file_time_type::clock::now().time_since_epoch().count());
    // 250 units: with any suffix of the temporaries the name would pass 255.
    name = unique + string(246 - unique.size(), 'a') + ".rdb";
    index = root + name;
    const string look_alike = unique + ".rdb.tmp1_2";
    std::vector<string> made;
    struct Cleanup
    {
        const string &root, &unique;
        ~Cleanup()
        {
            std::error_code ignored;
            for (const auto &entry : fs::directory_iterator(root, ignored))
                if (entry.path().filename().u8string().compare(0, unique.size(), unique) == 0)
                    fs::remove(entry.path(), ignored);
        }
    } cleanup{root, unique};
    for (const string &file : {name, look_alike}) {
        FILE *out = fopen((root + file).c_str(), "wb");
        if (!out)
            GTEST_SKIP() << "cannot make a file at the root of C: (" << strerror(errno) << ")";
        fputs("kept", out);
        fclose(out);
    }
    auto ours = [&] {
        std::vector<string> names;
        for (const auto &entry : fs::directory_iterator(root)) {
            const string file = entry.path().filename().u8string();
            if (file.compare(0, unique.size(), unique) == 0)
                names.push_back(file);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<string> kept = ours();
    ASSERT_EQ(kept.size(), 2u);

    ASSERT_TRUE(LeaveCutOffReplacement());
    const std::vector<string> left = ours();
    ASSERT_EQ(left.size(), 3u);
    for (const string &file : left)
        EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ours(), kept);
    EXPECT_FALSE(Utils::HasInterruptedRewrite(index));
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

#ifdef _WIN32
// Byte paths in a double-byte code page, where the second byte of a character
// may have the value of '\\' (表 is 95 5C in code page 932): the temporaries a
// cut-off replacement of 表.rdb left are found and removed. Run under a
// Japanese locale.
TEST(CodePage932, TemporariesOfACutOffReplacementOfANameWithA5CByteAreRemoved)
{
    ASSERT_EQ(GetACP(), 932u) << "needs the process's code page to be 932 (LC_ALL=ja_JP.UTF-8 under Wine)";
    TempDir dir;
    const string index = dir.path() + "\\\x95\x5C.rdb";
    dir.write("\xE8\xA1\xA8.rdb", "old");
    dir.write("other.rdb.tmp1_2", "kept");
    string target, temp;
    ASSERT_EQ(platform::GetWriteRoute(index, target), platform::WriteRoute::replace);
    FILE *file = platform::CreateReplacementFile(target, temp);
    ASSERT_NE(file, nullptr) << strerror(errno);
    fclose(file);
    ASSERT_EQ(Names(dir.path()).size(), 3u);
    EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(Names(dir.path()), (std::vector<string>{"other.rdb.tmp1_2", "\xE8\xA1\xA8.rdb"}));
    EXPECT_EQ(dir.read("\xE8\xA1\xA8.rdb"), "old");
    EXPECT_FALSE(Utils::HasInterruptedRewrite(index));
}
#endif

} // namespace
