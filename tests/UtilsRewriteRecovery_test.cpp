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
        test_platform::SetEnv(test_platform::kTempFolderVariable, temp_folder.c_str());
    }
    void TearDown() override
    {
        test_platform::SetEnv(test_platform::kTempFolderVariable, had_temp ? saved_temp.c_str() : nullptr);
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

    const char *temp_variable = getenv(test_platform::kTempFolderVariable);
    bool had_temp = temp_variable != nullptr;
    string saved_temp = temp_variable ? temp_variable : "";
    TempDir dir;
    string temp_folder = dir.file("temp");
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
// full copy-on-write disk) keeps the copy, and the next start puts it back.
TEST_F(RewriteRecoveryTest, ARestoreThatFailedInTheRewriteIsRetriedAtTheNextStart)
{
    WriteLinkedIndex();
    file_write::SetOverwriteFailureForTesting(1000);
    rewrite_journal::SetRestoreFailureForTesting(100);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The old content of \"" + index + "\" is kept in \"" + index + ".undo\"\n" +
                  "Cannot open for overwrite/create, the file \"" + index + "\"\nError given by the system: " +
                  strerror(EIO) + "\n");
    EXPECT_NE(dir.read("linked.rdb"), old_content);
    EXPECT_TRUE(Utils::HasInterruptedRewrite(index));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::UndoInterruptedRewrite(index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Undone(index));
    EXPECT_EQ(dir.read("linked.rdb"), old_content);
    EXPECT_EQ(Names(folder), std::vector<string>{"index.rdb"});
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
