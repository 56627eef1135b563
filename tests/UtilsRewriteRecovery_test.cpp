// A rewrite in place cut off at each of its steps (the child that writes ends
// there at once, as a kill would end it), then the next start: the file is
// whole again, on every link, and nothing of the rewrite is left.
#include "UtilsRewriteRecovery.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppendOnlyFolder.h"
#include "BindMount.h"
#include "ChildRun.h"
#include "FileOverwrite.h"
#include "RewriteJournal.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "UtilsFile.h"
#include "UtilsWide.h"
#include "platform.h"

#ifdef _WIN32
#include "platform_windows_api.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
    if (!fs::exists(test_platform::Utf8Path(folder)))
        return names;
    for (const auto &entry : fs::directory_iterator(test_platform::Utf8Path(folder)))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

string Undone(const string &path)
{
    return "An interrupted rewrite of \"" + path + "\" was undone.\n";
}

[[maybe_unused]] string Changed(const string &path, const string &copy, size_t content_offset)
{
    return "\"" + path + "\" was changed since a rewrite of it was cut off, so its old content was not put back; " +
           "it is kept in \"" + copy + "\" after " + std::to_string(content_offset) +
           " bytes, and removing that copy lets rewrites go on in its place.\n";
}

// The start-up recovery with what it prints: "out|err".
[[maybe_unused]] string UndoPrinting(const string &path)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Utils::UndoInterruptedRewrite(path);
    const string out = testing::internal::GetCapturedStdout();
    return out + "|" + testing::internal::GetCapturedStderr();
}

class RewriteRecoveryTest : public testing::Test
{
protected:
    void SetUp() override { fs::create_directories(test_platform::Utf8Path(folder)); }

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
    string state_folder = dir.file("state");
    test_platform::ScopedEnv state_env{test_platform::kCopyFolderVariable, state_folder.c_str()};
    // The user's folder for copies, below it (on Windows the system's).
    string temp_folder = test_platform::UserCopyFolder(state_folder);
    string folder = dir.file("arc");
    string name = "index.rdb";
    string index = dir.file("arc/index.rdb");
    test_platform::CopiesRemovedAtEnd copies_removed{index};
    string other = dir.file("linked.rdb");
    string old_content = Pattern(300 * 1024, 1);
    string new_content = Pattern(200 * 1024 + 7, 2);

    // The copies of the index in the user's folder for copies.
    std::vector<string> Copies() const { return test_platform::CopiesOf(state_folder, index); }

    // The places the copy of the linked index's old content may take, beside
    // it first.
    void CopyPlacesOfIndex(std::vector<string> &places) const
    {
        string target;
        ASSERT_EQ(platform::GetWriteRoute(index, target), platform::WriteRoute::update);
        platform::GetBackupFilePaths(target, places);
    }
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
        {"copy's file made, nothing written into it", RewriteStop::copy_created, false, true},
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

// With only a few descriptors free, a rewrite in place either goes through or
// fails with the system's reason, and then leaves no copy of the old content
// in any place and no temporary: never one put at its name and then passed
// over for "File exists", nor a refusal for a copy that is not there.
TEST_F(RewriteRecoveryTest, ARewriteInPlaceShortOfDescriptorsLeavesNoCopyBehind)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
#ifndef _WIN32
    // Where the places beside and in the state folder fail, the next is in
    // /var/tmp: as root, one of the test's own there.
    std::unique_ptr<BindMount> var_tmp;
    if (geteuid() == 0) {
        fs::create_directories(dir.file("var-tmp"));
        ASSERT_EQ(0, chmod(dir.file("var-tmp").c_str(), 01777));
        var_tmp.reset(new BindMount(dir.file("var-tmp"), "/var/tmp"));
    }
    ChildSetup limited;
    limited.open_files_limit = 64;
    bool refused_for_descriptors = false;
    for (int free_descriptors = 0; free_descriptors <= 8; free_descriptors++) {
        SCOPED_TRACE(std::to_string(free_descriptors) + " descriptors free");
        WriteLinkedIndex();
        ChildResult run = RunInChild(
            [&] {
                std::vector<int> taken;
                for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
                    taken.push_back(fd);
                for (int i = 0; i < free_descriptors && !taken.empty(); i++) {
                    close(taken.back());
                    taken.pop_back();
                }
                return Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false) ? "true"
                                                                                                       : "false";
            },
            limited);
        ASSERT_TRUE(run.ran) << run.why_not;
        const string now = dir.read("linked.rdb");
        if (run.report == "true") {
            EXPECT_EQ(now, new_content);
        } else {
            EXPECT_EQ(now, old_content);
            EXPECT_EQ(run.err.find(strerror(EEXIST)), string::npos) << run.err;
            EXPECT_EQ(run.err.find("the copy of its old content that an earlier rewrite left"), string::npos)
                << run.err;
            refused_for_descriptors |= run.err.find(strerror(EMFILE)) != string::npos;
        }
        EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"}) << run.err;
        EXPECT_EQ(Copies(), std::vector<string>{}) << run.err;
    }
    EXPECT_TRUE(refused_for_descriptors);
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
        ASSERT_EQ(Copies().size(), copy_in_temp ? 1u : 0u);
        // The copy is named as the system gives the folder it is in.
        const string kept = "The old content of \"" + index + "\" is kept in \"";
        const string tail = (copy_in_temp ? Copies()[0] : "index.rdb.undo") + "\"\n" +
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
        EXPECT_EQ(Copies(), std::vector<string>{});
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
    string typed_target, target;
    ASSERT_EQ(platform::GetWriteRoute(typed, typed_target), platform::WriteRoute::update);
    ASSERT_EQ(platform::GetWriteRoute(index, target), platform::WriteRoute::update);
    std::vector<string> typed_places, places;
    platform::GetBackupFilePaths(typed_target, typed_places);
    platform::GetBackupFilePaths(target, places);
    ASSERT_GE(places.size(), 2u);
    EXPECT_EQ(std::vector<string>(typed_places.begin() + 1, typed_places.end()),
              std::vector<string>(places.begin() + 1, places.end()));
    const string copy = places[1];

    // A rewrite through the typed path fails and cannot put the old content back.
    file_write::SetOverwriteFailureForTesting(8192);
    rewrite_journal::SetRestoreFailureForTesting(4096);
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
                                    "index.rdb.tmp_3", "index.rdb.old12_3", "index.rdb.tmp1_", "index.rdb.tmp1_2_3",
                                    "index.rdb.tmpx1_2", "index.rdb1_2"};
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

// A start's look, and the undo after it, each list a folder once, however
// many of the names looked for lie in it: with many files beside the index a
// listing is most of what a start costs.
TEST_F(RewriteRecoveryTest, ALookAndAnUndoEachListAFolderOnce)
{
    static std::vector<string> listed;
    Utils::SetFolderListedHookForTesting([](const string &listed_folder) { listed.push_back(listed_folder); });
    struct Unhook
    {
        ~Unhook() { Utils::SetFolderListedHookForTesting(nullptr); }
    } unhook;
    auto listed_once = [] {
        std::vector<string> sorted = listed;
        std::sort(sorted.begin(), sorted.end());
        return !sorted.empty() && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    };
    auto listed_text = [] {
        string text;
        for (const string &listed_folder : listed)
            text += listed_folder + "\n";
        return text;
    };
    dir.write("arc/index.rdb", old_content);
    listed.clear();
    EXPECT_FALSE(Utils::HasInterruptedRewrite(index));
    EXPECT_TRUE(listed_once()) << listed_text();

    ASSERT_TRUE(LeaveCutOffReplacement());
    listed.clear();
    EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
    EXPECT_TRUE(listed_once()) << listed_text();
    listed.clear();
    EXPECT_EQ(UndoPrinting(index), "|");
    EXPECT_TRUE(listed_once()) << listed_text();
    EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"});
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
    fs::create_directories(test_platform::Utf8Path(temp_folder));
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

#ifdef _WIN32
// The user's local application data folder comes from the system, whatever
// LOCALAPPDATA says: unset, relative (where it would make folders in the
// current folder), or the full path of another folder. A rewrite whose copy
// cannot lie beside the index keeps it there, and the next start puts it back
// whatever the variable says then.
TEST_F(RewriteRecoveryTest, TheCopyGoesToTheSystemsLocalApplicationDataFolderWhateverTheVariable)
{
    const fs::path current = fs::current_path();
    fs::current_path(test_platform::Utf8Path(dir.path()));
    struct BackTo
    {
        fs::path folder;
        ~BackTo() { fs::current_path(folder); }
    } back{current};
    const string elsewhere = dir.file("elsewhere");
    fs::create_directories(test_platform::Utf8Path(elsewhere));
    dir.write("arc/index.rdb.undo", "a file of another program");
    const struct
    {
        const char *name;
        const char *made_with;  // the variable while the copy is made (null: unset)
        const char *start_with; // and at the start that finds it
    } cases[] = {
        {"unset", nullptr, nullptr},
        {"relative", "relative", "relative"},
        {"another folder, then unset", elsewhere.c_str(), nullptr},
        {"unset, then another folder", nullptr, elsewhere.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        string copy;
        {
            test_platform::ScopedEnv made(test_platform::kCopyFolderVariable, c.made_with);
            WriteLinkedIndex();
            std::vector<string> places;
            ASSERT_NO_FATAL_FAILURE(CopyPlacesOfIndex(places));
            EXPECT_EQ(places.size(), 2u);
            file_write::SetOverwriteFailureForTesting(8192);
            rewrite_journal::SetRestoreFailureForTesting(4096);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
            const string messages = testing::internal::GetCapturedStderr();
            for (size_t at = 1; at < places.size() && copy.empty(); at++)
                if (fs::exists(test_platform::Utf8Path(places[at])))
                    copy = places[at];
            ASSERT_FALSE(copy.empty()) << messages;
            const fs::path copy_folder = test_platform::Utf8Path(copy).parent_path();
            EXPECT_TRUE(fs::equivalent(copy_folder, test_platform::Utf8Path(temp_folder))) << copy;
            EXPECT_FALSE(fs::exists(test_platform::Utf8Path(dir.file("relative"))));
            EXPECT_EQ(Names(elsewhere), std::vector<string>{});
        }

        test_platform::ScopedEnv start(test_platform::kCopyFolderVariable, c.start_with);
        EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
        EXPECT_TRUE(dir.read("linked.rdb") == old_content) << "the old content is not back";
        EXPECT_FALSE(fs::exists(test_platform::Utf8Path(copy)));
        EXPECT_EQ(Names(elsewhere), std::vector<string>{});
    }
}

// A file with no whole copy in it at the copy's name in the user's folder for
// copies (an empty one that a kill of an older version left) stands in the way
// of a hard-linked index whose copy cannot lie beside it: the refusal names it
// and says that removing it lets rewrites go on; it is left as it is.
TEST_F(RewriteRecoveryTest, AFileWithNoWholeCopyAtTheCopysNameIsNamedInTheRefusal)
{
    dir.write("arc/index.rdb.undo", "a file of another program");
    WriteLinkedIndex();
    std::vector<string> places;
    ASSERT_NO_FATAL_FAILURE(CopyPlacesOfIndex(places));
    ASSERT_EQ(places.size(), 2u);
    const string blocked = places[1];
    fs::create_directories(test_platform::Utf8Path(temp_folder));
    {
        std::ofstream empty(test_platform::Utf8Path(blocked), std::ios::binary);
        ASSERT_TRUE(empty.good()) << blocked;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\"" + index + "\" was not rewritten: no place could take the copy of its old content; the last one "
              "tried, \"" + blocked + "\": another file has its name. Removing \"" + blocked + "\", which has the "
              "copy's name but holds no whole copy, lets rewrites go on; it was left as it is.\n");
    EXPECT_TRUE(dir.read("linked.rdb") == old_content) << "the index was touched";
    EXPECT_TRUE(fs::exists(test_platform::Utf8Path(blocked)));

    fs::remove(test_platform::Utf8Path(blocked));
    EXPECT_TRUE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
    EXPECT_TRUE(dir.read("linked.rdb") == new_content) << "the index was not rewritten";
}
#endif

// Why a folder for copies cannot be used, as a refusal says it: a file or a
// link at its name is the folder itself, which removing lets copies go there;
// a folder that cannot be made below a file is not.
// A drive letter with no drive behind it, as "Q:/" ("" off Windows, or where
// every letter has one).
string MissingDrive()
{
#ifdef _WIN32
    const DWORD drives = GetLogicalDrives();
    for (int letter = 25; letter >= 3; letter--) {
        if ((drives & (1u << letter)) == 0)
            return string(1, static_cast<char>('A' + letter)) + ":/";
    }
#endif
    return "";
}

TEST_F(RewriteRecoveryTest, AFolderForCopiesThatCannotBeUsedSaysWhy)
{
    const string missing_drive = MissingDrive();
    dir.write("file-here", "a file");
    fs::create_directories(test_platform::Utf8Path(dir.file("real")));
    std::error_code linked;
    fs::create_directory_symlink(test_platform::Utf8Path(dir.file("real")),
                                 test_platform::Utf8Path(dir.file("linked-here")), linked);
    const struct
    {
        const char *name;
        bool runs;
        string place;
        string why;
        bool folder_itself;
    } cases[] = {
        {"a file at its name", true, dir.file("file-here/copy.undo"), "it is no folder", true},
        {"a link at its name", !linked, dir.file("linked-here/copy.undo"), "a link is at its name", true},
        {"below a file", true, dir.file("file-here/below/copy.undo"),
         test_platform::kWindows ? "no folder can be made in " + dir.file("file-here") + " (" + strerror(ENOTDIR) + ")"
                                 : strerror(ENOTDIR),
         false},
        {"on a drive that is missing", !missing_drive.empty(), missing_drive + "velmor/copies/copy.undo",
         "no folder can be made in " + missing_drive + " (" + strerror(ENOENT) + ")", false},
    };
    for (const auto &c : cases) {
        if (!c.runs)
            continue;
        SCOPED_TRACE(c.name);
        bool folder_itself = !c.folder_itself;
        EXPECT_EQ(platform::WhyNoCopyAt(c.place, folder_itself), c.why);
        EXPECT_EQ(folder_itself, c.folder_itself);
    }
}

#ifndef _WIN32
// The file at the index's name after a cut-off rewrite is not what that rewrite
// left: replaced by another (mv), written over (cp), made longer, or rewritten
// whole by another run. The copy is never put back: it stays, and one line
// says so and where the old content is; a later rewrite goes ahead.
TEST_F(RewriteRecoveryTest, ACopyIsPutBackOnlyOntoItsFileAndOverWhatItsRewriteWrote)
{
    const string user_content = Pattern(250 * 1024, 7);
    ASSERT_NE(new_content.size() % 4096, 0u);
    string cut_old = old_content.substr(0, new_content.size());
    for (size_t i = cut_old.size() - new_content.size() % 4096; i < cut_old.size(); i++)
        cut_old[i] = static_cast<char>(~new_content[i]);
    const struct
    {
        const char *name;
        std::function<void()> change;
        string expected;
    } cases[] = {
        {"replaced by another file (mv)",
         [&] {
             dir.write("other.rdb", user_content);
             fs::rename(dir.file("other.rdb"), index);
         },
         user_content},
        {"written over in place (cp)", [&] { dir.write("arc/index.rdb", user_content); }, user_content},
        {"the old content with more after it",
         [&] { dir.write("arc/index.rdb", old_content + "more"); }, old_content + "more"},
        {"new content of another run, of the same length",
         [&] { dir.write("arc/index.rdb", Pattern(new_content.size(), 9)); }, Pattern(new_content.size(), 9)},
        // Whole pieces of the old content, then a last, partial piece that
        // neither content has there.
        {"the old content cut to the new length, with another end", [&] { dir.write("arc/index.rdb", cut_old); },
         cut_old},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteLinkedIndex();
        ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
        const string copy = dir.read("arc/index.rdb.undo");
        c.change();
        EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
        // A start, then a rewrite in the same run: one line for the kept copy.
        // The rewrite goes ahead: the kept copy stays where it is, its own
        // copy goes to the user's folder and is gone once it is done.
        ChildResult run = RunInChild(
            [&] {
                Utils::UndoInterruptedRewrite(index);
                const string after_start = dir.read("arc/index.rdb");
                const bool written = Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false);
                return string(after_start == c.expected ? "as it was" : "changed") + "|" +
                       (written ? "written" : "not written");
            },
            ChildSetup());
        ASSERT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ(run.report, "as it was|written");
        EXPECT_EQ(run.err, Changed(index, index + ".undo", copy.size() - old_content.size()));
        EXPECT_EQ(dir.read("arc/index.rdb"), new_content);
        EXPECT_EQ(dir.read("arc/index.rdb.undo"), copy);
        EXPECT_EQ(Names(temp_folder), std::vector<string>{});
        fs::remove(index + ".undo");
    }
}

// A copy of ours cut short, or with a header, table or content that a power
// cut left unwritten: never put back. One without a whole header of ours is
// not even removed; a damaged whole one is, and says nothing.
// The copy with another new length in its header (little-endian at 32), its
// header checksum (at 124, over the header's first 124 bytes and the table)
// made to hold again.
string WithNewLength(string copy, size_t content_offset, uint64_t length)
{
    for (int i = 0; i < 8; i++)
        copy[32 + i] = static_cast<char>(length >> (8 * i));
    const Bytef *bytes = reinterpret_cast<const Bytef *>(copy.data());
    uLong crc = crc32(crc32(0, bytes, 124), bytes + 128, static_cast<uInt>(content_offset - 128));
    for (int i = 0; i < 4; i++)
        copy[124 + i] = static_cast<char>(crc >> (8 * i));
    return copy;
}

TEST_F(RewriteRecoveryTest, ADamagedCopyIsNeverApplied)
{
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
    const string torn = dir.read("arc/index.rdb");
    const string copy = dir.read("arc/index.rdb.undo");
    const size_t content_offset = copy.size() - old_content.size();
    ASSERT_GT(content_offset, 128u);
    auto zeroed = [&](size_t from, size_t to) {
        string damaged = copy;
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(from), damaged.begin() + static_cast<std::ptrdiff_t>(to), '\0');
        return damaged;
    };
    const struct
    {
        const char *name;
        string file;
        bool removed;
    } cases[] = {
        {"empty", "", false},
        {"the magic text only", copy.substr(0, 20), false},
        {"a header cut short", copy.substr(0, 100), false},
        {"all zeros", string(copy.size(), '\0'), false},
        {"the content zeros", zeroed(content_offset, copy.size()), true},
        {"the table zeros", zeroed(128, content_offset), true},
        {"the content cut short", copy.substr(0, copy.size() - 1), true},
        {"a new length of 2^62 under a header checksum that holds", WithNewLength(copy, content_offset, 1ull << 62),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("arc/index.rdb", torn);
        dir.write("arc/index.rdb.undo", c.file);
        ASSERT_EQ(0, chmod((index + ".undo").c_str(), 0600));
        EXPECT_EQ(UndoPrinting(index), "|");
        EXPECT_EQ(dir.read("arc/index.rdb"), torn);
        EXPECT_EQ(fs::exists(index + ".undo"), !c.removed);
    }
    // The copy as it was is put back.
    dir.write("arc/index.rdb.undo", copy);
    EXPECT_EQ(UndoPrinting(index), Undone(index) + "|");
    EXPECT_EQ(dir.read("linked.rdb"), old_content);
}

// The index's name is swapped for a link to another file between the check of
// the copy and the restore: neither that file nor the one checked is written,
// and the copy stays.
string *swap_index = nullptr;
void SwapIndexForALink()
{
    fs::rename(*swap_index, *swap_index + ".moved");
    fs::create_symlink(*swap_index + ".secret", *swap_index);
}

TEST_F(RewriteRecoveryTest, TheRestoreWritesOnlyTheFileItChecked)
{
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
    const string torn = dir.read("arc/index.rdb");
    const string copy = dir.read("arc/index.rdb.undo");
    dir.write("arc/index.rdb.secret", "secret");
    ASSERT_EQ(0, chmod((index + ".secret").c_str(), 0600));
    swap_index = &index;
    rewrite_journal::SetCheckedHookForTesting(SwapIndexForALink);
    const string printed = UndoPrinting(index);
    rewrite_journal::SetCheckedHookForTesting(nullptr);
    EXPECT_EQ(printed, "|" + Changed(index, index + ".undo", copy.size() - old_content.size()));
    EXPECT_EQ(dir.read("arc/index.rdb.secret"), "secret");
    EXPECT_EQ(dir.read("arc/index.rdb.moved"), torn);
    EXPECT_EQ(dir.read("arc/index.rdb.undo"), copy);
}

// Before a rewrite, by either route, a copy that a cut-off rewrite left is put
// back first; one that cannot be read (another user's 0600 copy) refuses the
// rewrite, with a message that names it, and its owner's start then finds the
// index as the copy's rewrite left it.
TEST_F(RewriteRecoveryTest, ARewriteDealsWithALeftCopyFirstOrIsRefused)
{
    if (geteuid() == 0) {
        const string why_not = WhyNoUnprivilegedChild();
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
    }
    for (bool replace_route : {false, true}) {
        SCOPED_TRACE(replace_route ? "replace route" : "update route");
        WriteLinkedIndex();
        ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
        if (replace_route)
            fs::remove(other);
        const string torn = dir.read("arc/index.rdb");
        const string later = Pattern(100 * 1024, 5);
        if (geteuid() == 0) {
            ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
            ASSERT_EQ(0, chmod(folder.c_str(), 0777));
            ASSERT_EQ(0, chmod(index.c_str(), 0666));
            ChildSetup nobody;
            nobody.as_nobody = true;
            ChildResult run = RunInChild(
                [&] { return Utils::WriteFileBool(index, later.data(), later.size(), true, false) ? "true" : "false"; },
                nobody);
            ASSERT_TRUE(run.ran) << run.why_not;
            EXPECT_EQ(run.report, "false");
            EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
                      "\"" + index + "\" was not rewritten: \"" + index + ".undo\", the copy of its old content that "
                      "an earlier rewrite left, cannot be read or checked (" + strerror(EACCES) +
                          "); removing that copy lets rewrites go on.\n");
            EXPECT_EQ(dir.read("arc/index.rdb"), torn);
            ASSERT_EQ(0, chmod(folder.c_str(), 0755));
        }
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Utils::WriteFileBool(index, later.data(), later.size(), true, false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
        EXPECT_EQ(dir.read("arc/index.rdb"), later);
        EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"});
        EXPECT_EQ(UndoPrinting(index), "|");
        EXPECT_EQ(dir.read("arc/index.rdb"), later);
    }
}


// Where a new copy goes when it cannot lie beside the index: the first of the
// user's folders for copies that can keep it; one behind a link, in a folder
// others may change (a umask of 002), on a file system a reboot empties or of
// another user's is passed over. A start finds the copy whatever the
// environment says then: without XDG_STATE_HOME, or with it set where it was not.
TEST_F(RewriteRecoveryTest, ACopyGoesToTheFirstFolderThatCanKeepItAndIsFoundWhateverTheEnvironment)
{
    const string home = dir.file("home");
    test_platform::ScopedEnv home_env("HOME", home.c_str());
    const string in_home = home + "/.local/state/velmor_rdb";
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directories(dir.file("linked"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("linked/velmor_rdb"));
    fs::create_directories(dir.file("shared"));
    ASSERT_EQ(0, chmod(dir.file("shared").c_str(), 0775));
    const bool root = geteuid() == 0;
    // A folder a reboot empties: as root a tmpfs of the test's own, mounted in
    // its own mount namespace; otherwise a folder of the test's in /dev/shm.
    string on_tmpfs;
    struct RemoveTmpfs
    {
        string mounted, made;
        ~RemoveTmpfs()
        {
            if (!mounted.empty())
                umount2(mounted.c_str(), MNT_DETACH);
            if (!made.empty())
                fs::remove_all(made);
        }
    } remove_tmpfs;
    string no_namespace;
    if (root && EnterPrivateMountNamespace(no_namespace)) {
        const string own = dir.file("tmpfs");
        fs::create_directories(own);
        if (mount("tmpfs", own.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0)
            on_tmpfs = remove_tmpfs.mounted = own;
    }
    struct statfs shm;
    const bool shm_is_tmpfs = statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC;
    if (on_tmpfs.empty() && shm_is_tmpfs)
        on_tmpfs = remove_tmpfs.made = "/dev/shm/velmor_test_" + std::to_string(getpid());
    const bool has_tmpfs = !on_tmpfs.empty();
    if (has_tmpfs)
        fs::create_directories(on_tmpfs + "/velmor_rdb");
    fs::create_directories(dir.file("theirs/velmor_rdb"));
    if (root) {
        ASSERT_EQ(0, chown(dir.file("theirs/velmor_rdb").c_str(), 65534, 65534));
    }
    const struct
    {
        const char *name;
        bool runs;
        string made_with;  // XDG_STATE_HOME of the rewrite (empty: unset)
        string not_there;  // a folder that must stay empty
        string expected;   // where the copy goes
        string start_with; // XDG_STATE_HOME of the start (empty: unset)
    } cases[] = {
        {"the state folder", true, state_folder, "", temp_folder, state_folder},
        {"no state folder named, found by a start that names one", true, "", temp_folder, in_home, state_folder},
        {"a link at the state folder's name", true, dir.file("linked"), dir.file("elsewhere"), in_home, ""},
        {"a state folder that others may change", true, dir.file("shared"), dir.file("shared/velmor_rdb"), in_home,
         ""},
        {"a state folder on a tmpfs", has_tmpfs, on_tmpfs, on_tmpfs + "/velmor_rdb", in_home, ""},
        {"another user's state folder", root, dir.file("theirs"), dir.file("theirs/velmor_rdb"), in_home, ""},
    };
    auto or_unset = [](const string &value) { return value.empty() ? nullptr : value.c_str(); };
    dir.write("arc/index.rdb.undo", "another program's file");
    for (const auto &c : cases) {
        if (!c.runs)
            continue;
        SCOPED_TRACE(c.name);
        WriteLinkedIndex();
        {
            test_platform::ScopedEnv made(test_platform::kCopyFolderVariable, or_unset(c.made_with));
            ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
        }
        EXPECT_EQ(Names(c.expected).size(), 1u);
        if (!c.not_there.empty()) {
            EXPECT_EQ(Names(c.not_there), std::vector<string>{});
        }
        test_platform::ScopedEnv start(test_platform::kCopyFolderVariable, or_unset(c.start_with));
        EXPECT_EQ(UndoPrinting(index), Undone(index) + "|");
        EXPECT_EQ(dir.read("linked.rdb"), old_content);
        EXPECT_EQ(Names(c.expected), std::vector<string>{});
    }
    if (!has_tmpfs)
        GTEST_SKIP() << "no tmpfs at /dev/shm, where a folder a reboot empties would be made";
    if (!root)
        GTEST_SKIP() << "needs root: a state folder that another user owns";
}

// /var/tmp of the test's own: a folder of its temporary folder mounted over the
// machine's in the test process's own mount namespace, which its children
// share, with the folder of nobody's copies in it made by root, as another
// user could make it. The machine's /var/tmp is never touched, and the mount
// goes with the process however it ends.
class VarTmpFolderOfRoots
{
public:
    explicit VarTmpFolderOfRoots(const string &own)
    {
        std::error_code ec;
        fs::create_directories(own, ec);
        if (ec || chmod(own.c_str(), 01777) != 0) {
            why_not_ = "no folder of the test's own for /var/tmp: " + own;
            return;
        }
        mount_.reset(new BindMount(own, "/var/tmp"));
        if (!mount_->mounted()) {
            why_not_ = mount_->why_not();
            return;
        }
        if (mkdir(path_.c_str(), 0700) != 0)
            why_not_ = path_ + ": " + strerror(errno);
    }
    // Empty when it is ready.
    const string &why_not() const { return why_not_; }
    const string &path() const { return path_; }

private:
    string path_ = "/var/tmp/velmor_rdb-65534";
    std::unique_ptr<BindMount> mount_;
    string why_not_;
};

// nobody's index where nobody may write the file but no place can keep its
// copy: its state folder and its ~/.local/state are 0775 (a umask of 002),
// its passwd home is missing, and root made /var/tmp/velmor_rdb-65534. The
// refusal alone is said: it names the last folder tried, why, and what lets
// the rewrite go on. A file at the copy's name in nobody's own state folder
// that holds no whole copy (an older version's, cut off) is named with what
// to do, and left, as is another program's file at the copy's name beside the
// index; where a copy that a cut-off rewrite left holds the name beside the
// index, that is said too. Rewrites go on once they are removed.
TEST_F(RewriteRecoveryTest, WhereNoPlaceCanKeepTheCopyTheRefusalSaysWhichAndWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: nobody's rewrite beside a folder of /var/tmp that root made";
    VarTmpFolderOfRoots var_tmp(dir.file("var-tmp"));
    if (!var_tmp.why_not().empty())
        GTEST_SKIP() << var_tmp.why_not();
    const string nobody_state = dir.file("nobody-state"), nobody_home = dir.file("nobody-home");
    fs::create_directories(nobody_state);
    fs::create_directories(nobody_home + "/.local/state");
    ASSERT_TRUE(HandToNobody(nobody_state));
    ASSERT_TRUE(HandToNobody(nobody_home));
    ASSERT_EQ(0, chmod(nobody_state.c_str(), 0775));
    ASSERT_EQ(0, chmod((nobody_home + "/.local/state").c_str(), 0775));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    test_platform::ScopedEnv state(test_platform::kCopyFolderVariable, nobody_state.c_str());
    test_platform::ScopedEnv home("HOME", nobody_home.c_str());
    const string later = Pattern(100 * 1024, 5);
    ChildSetup as_nobody;
    as_nobody.as_nobody = true;
    auto nobody_rewrite = [&] {
        return RunInChild(
            [&] {
                Utils::UndoInterruptedRewrite(index);
                return Utils::WriteFileBool(index, later.data(), later.size(), true, false) ? "true" : "false";
            },
            as_nobody);
    };
    auto refused_with = [&](const string &own) {
        return "\"" + index + "\" was not rewritten: no place could take the copy of its old content; the last one "
               "tried, the folder \"" + var_tmp.path() + "\": another user owns it. A folder for the copy that you "
               "may write lets the rewrite go on: " + own + ", XDG_STATE_HOME set to a folder of yours that a reboot "
               "keeps, or \"" + var_tmp.path() + "\" removed or made yours.";
    };
    const string refused = refused_with("the index's own");

    // Beside the index nobody may make no file.
    WriteLinkedIndex();
    ASSERT_EQ(0, chown(index.c_str(), 65534, 65534));
    ChildResult run = nobody_rewrite();
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "false");
    EXPECT_EQ(run.err, refused + "\n");
    EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
    EXPECT_EQ(Names(var_tmp.path()), std::vector<string>{});

    // nobody's own state folder can keep copies, but a file that holds no
    // whole copy has the copy's name there.
    std::vector<string> places;
    ASSERT_NO_FATAL_FAILURE(CopyPlacesOfIndex(places));
    ASSERT_GE(places.size(), 2u);
    const string blocked = places[1];
    ASSERT_EQ(blocked.rfind(nobody_state + "/velmor_rdb/", 0), 0u) << blocked;
    ASSERT_EQ(0, chmod(nobody_state.c_str(), 0700));
    fs::create_directories(nobody_state + "/velmor_rdb");
    dir.write("nobody-state/velmor_rdb/" + blocked.substr(blocked.rfind('/') + 1), "");
    ASSERT_TRUE(HandToNobody(nobody_state));
    ASSERT_EQ(0, chmod((nobody_state + "/velmor_rdb").c_str(), 0700));
    run = nobody_rewrite();
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "false");
    EXPECT_EQ(run.err, refused + " Removing \"" + blocked + "\", which has the copy's name but holds no whole copy, "
                       "lets rewrites go on; it was left as it is.\n");
    EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
    EXPECT_TRUE(fs::exists(blocked));
    fs::remove(blocked);
    run = nobody_rewrite();
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "true") << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("linked.rdb"), later);
    EXPECT_EQ(Names(nobody_state + "/velmor_rdb"), std::vector<string>{});
    ASSERT_EQ(0, chmod(nobody_state.c_str(), 0775));

    // nobody may make files beside the index, but another program's file has
    // the copy's name there: named where the index's own folder is, and left.
    WriteLinkedIndex();
    dir.write("arc/index.rdb.undo", "a file of another program");
    ASSERT_TRUE(HandToNobody(folder));
    run = nobody_rewrite();
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "false");
    EXPECT_EQ(run.err, refused_with("the index's own once \"" + index + ".undo\", another file at the copy's name, "
                                    "is moved away") + "\n");
    EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
    EXPECT_EQ(dir.read("arc/index.rdb.undo"), "a file of another program");
    fs::remove(index + ".undo");
    ASSERT_EQ(0, chown(folder.c_str(), 0, 0));

    // A copy kept beside it (the index was changed since its rewrite was cut
    // off) in a folder nobody may write: said once, and named in the refusal.
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
    const string copy = dir.read("arc/index.rdb.undo");
    const string users = Pattern(old_content.size(), 8);
    dir.write("arc/index.rdb", users);
    ASSERT_TRUE(HandToNobody(folder));
    run = nobody_rewrite();
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "false");
    const string kept = Changed(index, index + ".undo", copy.size() - old_content.size());
    EXPECT_EQ(run.err, kept + refused + " Removing \"" + index + ".undo\", the copy that a cut-off rewrite left, "
                       "lets rewrites go on.\n");
    EXPECT_EQ(dir.read("arc/index.rdb"), users);
    EXPECT_EQ(dir.read("arc/index.rdb.undo"), copy);

    fs::remove(index + ".undo");
    run = nobody_rewrite();
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "true") << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("linked.rdb"), later);
    EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"});
}

// A copy in the previous format beside the index: a start and two rewrites in
// one run say once what it is, where its old content is and that removing it
// lets rewrites go on; each rewrite is refused saying so. Once it is removed,
// a rewrite goes on.
TEST_F(RewriteRecoveryTest, ACopyOfThePreviousFormatIsSaidOncePerRun)
{
    WriteLinkedIndex();
    // Version 1: magic, version, live state, the content's crc, its length,
    // the crc of the first 32 bytes, then the content after 64 bytes.
    string copy(64, '\0');
    auto put = [&copy](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            copy[at + i] = static_cast<char>(value >> (8 * i));
    };
    copy.replace(0, 12, "BRISVEL-UNDO");
    put(12, 1, 4);
    put(16, 1, 4);
    put(20, crc32(0, reinterpret_cast<const Bytef *>(old_content.data()), static_cast<uInt>(old_content.size())), 4);
    put(24, old_content.size(), 8);
    put(32, crc32(0, reinterpret_cast<const Bytef *>(copy.data()), 32), 4);
    dir.write("arc/index.rdb.undo", copy + old_content);
    ASSERT_EQ(0, chmod((index + ".undo").c_str(), 0600));
    ChildResult run = RunInChild(
        [&] {
            Utils::UndoInterruptedRewrite(index);
            string written;
            for (int i = 0; i < 2; i++)
                written += Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false) ? "t" : "f";
            return written;
        },
        ChildSetup());
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ(run.report, "ff");
    const string said = "\"" + index + ".undo\", a copy of the old content of \"" + index +
                        "\" made by an older version, cannot be checked against it, so it was not put back; the old "
                        "content is kept there after 64 bytes, and removing that copy lets rewrites go on.\n";
    const string refusal = "\"" + index + "\" was not rewritten: \"" + index + ".undo\", the copy of its old content "
                           "that an earlier rewrite left, cannot be read or checked; removing that copy lets "
                           "rewrites go on.\nCannot open for overwrite/create, the file \"" + index +
                           "\"\nError given by the system: " + strerror(EEXIST) + "\n";
    EXPECT_EQ(run.err, said + refusal + refusal);
    EXPECT_EQ(dir.read("linked.rdb"), old_content);

    fs::remove(index + ".undo");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(dir.read("linked.rdb"), new_content);
}

// A copy made in the user's folder (another program's file beside the index)
// while TMPDIR named another folder, through a path typed with "./" and "//",
// is found by a start without TMPDIR through the plain path.
TEST_F(RewriteRecoveryTest, ACopyInTheUsersFolderIsFoundWhateverTheEnvironmentAndThePath)
{
    dir.write("arc/index.rdb.undo", "another program's file");
    WriteLinkedIndex();
    const string typed = dir.file(".") + "/./arc//index.rdb";
    ChildResult run = RunInChild(
        [&] {
            test_platform::SetEnv("TMPDIR", dir.file("temp").c_str());
            file_write::SetRewriteStopForTesting(RewriteStop::target_midway);
            Utils::WriteFileBool(typed, new_content.data(), new_content.size(), true, false);
            return string("not stopped");
        },
        ChildSetup());
    ASSERT_TRUE(run.ran) << run.why_not;
    ASSERT_EQ(run.status, file_write::kStoppedForTesting) << run.report << run.err;
    ASSERT_EQ(Names(temp_folder).size(), 1u);
    struct stat st;
    ASSERT_EQ(0, stat(temp_folder.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test_platform::ScopedEnv no_temp("TMPDIR", nullptr);
    EXPECT_EQ(UndoPrinting(index), Undone(index) + "|");
    EXPECT_EQ(dir.read("linked.rdb"), old_content);
    EXPECT_EQ(Names(temp_folder), std::vector<string>{});
}

// Two indexes of 240-byte names that share their first 233 bytes, in two
// folders, both cut off with their copies in the user's folder: each start
// puts back its own index's old content.
TEST_F(RewriteRecoveryTest, LongIndexNamesInTwoFoldersKeepCopiesApart)
{
    const string common(233, 'n');
    const string names[2] = {common + "aaa.rdb", common + "bbb.rdb"};
    const string olds[2] = {Pattern(20000, 11), Pattern(30000, 12)};
    string paths[2];
    for (int i = 0; i < 2; i++) {
        const string sub = "arc" + std::to_string(i) + "/";
        fs::create_directories(dir.file(sub));
        paths[i] = dir.file(sub + names[i]);
        dir.write(sub + names[i], olds[i]);
        dir.write(sub + names[i] + ".undo", "another program's file");
        fs::create_hard_link(paths[i], dir.file(sub + "link"));
        const string path = paths[i];
        ChildResult run = RunInChild(
            [&] {
                file_write::SetRewriteStopForTesting(RewriteStop::target_midway);
                Utils::WriteFileBool(path, new_content.data(), new_content.size(), true, false);
                return string("not stopped");
            },
            ChildSetup());
        ASSERT_TRUE(run.ran) << run.why_not;
        ASSERT_EQ(run.status, file_write::kStoppedForTesting) << run.report << run.err;
    }
    ASSERT_EQ(Names(temp_folder).size(), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(UndoPrinting(paths[i]), Undone(paths[i]) + "|");
        EXPECT_EQ(dir.read("arc" + std::to_string(i) + "/link"), olds[i]);
    }
    EXPECT_EQ(Names(temp_folder), std::vector<string>{});
}

// The restored index is on disk before its copy goes, and the folder after the
// copy went; the 16-bit path's copy is on disk with its folder too.
TEST_F(RewriteRecoveryTest, TheRestoreAndTheRemovalAreOnDiskInOrder)
{
    auto identity = [](const string &path) {
        struct stat st;
        EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "\n";
    };
    WriteLinkedIndex();
    ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
    const string log = dir.file("synced");
    const string index_id = identity(index), folder_id = identity(folder);
    sync_log = log.c_str();
    const string printed = UndoPrinting(index);
    sync_log = nullptr;
    EXPECT_EQ(printed, Undone(index) + "|");
    const string synced = dir.read("synced");
    const size_t index_at = synced.rfind(index_id), folder_at = synced.rfind(folder_id);
    ASSERT_NE(index_at, string::npos) << "the index";
    ASSERT_NE(folder_at, string::npos) << "the folder";
    EXPECT_LT(index_at, folder_at);

    // The 16-bit path: the copy's folder is synced once the copy is made.
    fs::remove(log);
    WriteLinkedIndex();
    const std::u16string wide_index(index.begin(), index.end());
    ChildResult run = RunInChild(
        [&] {
            sync_log = log.c_str();
            file_write::SetRewriteStopForTesting(RewriteStop::copy_made);
            Utils::WriteFileBool(wide_index, new_content.data(), new_content.size(), true, false);
            return string("not stopped");
        },
        ChildSetup());
    ASSERT_TRUE(run.ran) << run.why_not;
    ASSERT_EQ(run.status, file_write::kStoppedForTesting) << run.report << run.err;
    EXPECT_NE(dir.read("synced").find(folder_id), string::npos) << "the copy's folder";
}

// The copy as the build before made it: version 2 (at 12), the file's device
// number as its volume (at 40), no birth time (at 68), its header checksum made
// to hold again.
string InFormatBefore(string copy, size_t content_offset, uint64_t device)
{
    copy[12] = 2;
    for (int i = 0; i < 8; i++) {
        copy[40 + i] = static_cast<char>(device >> (8 * i));
        copy[68 + i] = 0;
    }
    const Bytef *bytes = reinterpret_cast<const Bytef *>(copy.data());
    uLong crc = crc32(crc32(0, bytes, 124), bytes + 128, static_cast<uInt>(content_offset - 128));
    for (int i = 0; i < 4; i++)
        copy[124 + i] = static_cast<char>(crc >> (8 * i));
    return copy;
}

// The copy with another birth time of its file (at 68), as for another file
// that got the same inode number; its header checksum made to hold again.
string WithBirth(string copy, size_t content_offset, uint64_t birth)
{
    for (int i = 0; i < 8; i++)
        copy[68 + i] = static_cast<char>(birth >> (8 * i));
    const Bytef *bytes = reinterpret_cast<const Bytef *>(copy.data());
    uLong crc = crc32(crc32(0, bytes, 124), bytes + 128, static_cast<uInt>(content_offset - 128));
    for (int i = 0; i < 4; i++)
        copy[124 + i] = static_cast<char>(crc >> (8 * i));
    return copy;
}

// After a reboot or a remount (a drive enumerated in another order, a network
// or FUSE mount) the index has another device number: its cut-off rewrite is
// still undone, from a copy of this format and from one the build before made
// (that one told by the file index and its pieces only). A copy still stays
// where the index was replaced or written over, or where its file is another
// one of the same inode number (another birth time, where the file system
// keeps one).
TEST_F(RewriteRecoveryTest, ACutOffRewriteIsUndoneUnderAnotherDeviceNumber)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step");
    const string user_content = Pattern(old_content.size(), 7);
    enum class Copy { this_format, format_before, other_birth };
    const struct
    {
        const char *name;
        Copy copy;
        std::function<void()> change;
        bool undone;
    } cases[] = {
        {"this format", Copy::this_format, [] {}, true},
        {"the format before", Copy::format_before, [] {}, true},
        {"the format before, the index replaced (mv)", Copy::format_before,
         [&] {
             dir.write("other.rdb", user_content);
             fs::rename(dir.file("other.rdb"), index);
         },
         false},
        {"the format before, the index written over (cp)", Copy::format_before,
         [&] { dir.write("arc/index.rdb", user_content); }, false},
        {"this format, another birth time", Copy::other_birth, [] {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteLinkedIndex();
        ASSERT_TRUE(CutOffRewrite(RewriteStop::target_midway));
        const string copy = dir.read("arc/index.rdb.undo");
        const size_t content_offset = copy.size() - old_content.size();
        uint64_t birth = 0;
        for (int i = 7; i >= 0; i--)
            birth = birth << 8 | static_cast<unsigned char>(copy[68 + i]);
        struct stat st;
        ASSERT_EQ(0, stat(index.c_str(), &st));
        if (c.copy == Copy::format_before)
            dir.write("arc/index.rdb.undo", InFormatBefore(copy, content_offset, st.st_dev));
        if (c.copy == Copy::other_birth)
            dir.write("arc/index.rdb.undo", WithBirth(copy, content_offset, birth + 1));
        ASSERT_EQ(0, chmod((index + ".undo").c_str(), 0600));
        c.change();
        const string before = dir.read("arc/index.rdb");
        // Without a birth time only the pieces tell the file apart: they are its rewrite's own.
        const bool undone = c.undone || (c.copy == Copy::other_birth && birth == 0);

        platform::SetDeviceNumberShiftForTesting(1u << 20);
        const string printed = UndoPrinting(index);
        platform::SetDeviceNumberShiftForTesting(0);
        if (undone) {
            EXPECT_EQ(printed, Undone(index) + "|");
            EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
            EXPECT_EQ(dir.read("linked.rdb"), old_content);
            EXPECT_EQ(Names(folder), std::vector<string>{name});
        } else {
            EXPECT_EQ(printed, "|" + Changed(index, index + ".undo", content_offset));
            EXPECT_EQ(dir.read("arc/index.rdb"), before);
            fs::remove(index + ".undo");
        }
    }
}

// What a start removes beside a copy's place: only the temporaries of that copy
// which are regular files of this user, the index's owner or the administrator;
// a link, a folder or another user's file of such a name stays.
TEST_F(RewriteRecoveryTest, OnlyTheCopysOwnTemporariesAreRemoved)
{
    SKIP_ON_WINDOWS("forked children that end at a chosen step");
    WriteLinkedIndex();
    dir.write("secret", "secret");
    fs::create_symlink(dir.file("secret"), index + ".undo.tmp1_1");
    fs::create_directory(index + ".undo.tmp1_2");
    dir.write("arc/index.rdb.undo.tmp1_3", "another user's");
    const bool as_root = geteuid() == 0;
    if (as_root)
        ASSERT_EQ(0, chown((index + ".undo.tmp1_3").c_str(), 65534, 65534));
    else
        fs::remove(index + ".undo.tmp1_3");
    std::vector<string> kept = Names(folder);

    ASSERT_TRUE(CutOffRewrite(RewriteStop::copy_midway));
    ASSERT_EQ(Names(folder).size(), kept.size() + 1);
    EXPECT_TRUE(Utils::HasInterruptedRewrite(index));
    EXPECT_EQ(UndoPrinting(index), "|");
    EXPECT_EQ(Names(folder), kept);
    EXPECT_EQ(dir.read("secret"), "secret");
    EXPECT_EQ(dir.read("arc/index.rdb"), old_content);
}

#endif

// A copy is removed only while its name leads to the very file that was
// looked at: another file on the same device, or a link to the file of that
// identity, at the name stays.
TEST_F(RewriteRecoveryTest, ACopyIsRemovedOnlyWhileItsNameLeadsToTheFileLookedAt)
{
    const string copy = index + ".undo";
    dir.write("arc/index.rdb.undo", "copy");
    dir.write("arc/other", "other");
    platform::FileIdentity copy_identity, other_identity;
    ASSERT_TRUE(platform::GetFileIdentity(copy, copy_identity));
    ASSERT_TRUE(platform::GetFileIdentity(dir.file("arc/other"), other_identity));
    ASSERT_EQ(copy_identity.volume, other_identity.volume);
    errno = 0;
    EXPECT_FALSE(platform::RemoveFileWithIdentity(copy, other_identity));
    EXPECT_EQ(errno, EEXIST);
    const std::u16string wide_copy(copy.begin(), copy.end());
    EXPECT_FALSE(platform::RemoveFileWithIdentityWide(wide_copy, other_identity));
    EXPECT_EQ(dir.read("arc/index.rdb.undo"), "copy");
    EXPECT_EQ(dir.read("arc/other"), "other");
    if (!test_platform::kWindows) {
        fs::rename(copy, copy + ".moved");
        fs::create_symlink(copy + ".moved", copy);
        EXPECT_FALSE(platform::RemoveFileWithIdentity(copy, copy_identity));
        EXPECT_TRUE(fs::is_symlink(copy));
        fs::remove(copy);
        fs::rename(copy + ".moved", copy);
    }
    EXPECT_TRUE(platform::RemoveFileWithIdentity(copy, copy_identity));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(dir.read("arc/other"), "other");
}

} // namespace
