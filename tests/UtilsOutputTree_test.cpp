// Output files below one folder: what the tree refuses and what it leaves
// untouched when it does.
#include "UtilsOutputTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "TempDir.h"
#include "TestPlatform.h"

namespace {

using Result = Utils::OutputTree::Result;

// Opens relative in tree; writes text and closes it when it opened.
Result WriteThrough(Utils::OutputTree &tree, const std::string &relative, const std::string &text,
                    const std::vector<Utils::FileIdentity> &keep = {})
{
    Result result;
    std::string link;
    FILE *file = tree.Open(relative, keep, result, link);
    EXPECT_EQ(file != nullptr, result == Result::opened) << relative;
    if (file) {
        EXPECT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
        EXPECT_EQ(fclose(file), 0);
    }
    return result;
}

TEST(OutputTree, WritesBelowTheFolderAndNeverAbove)
{
    TempDir dir;
    Utils::OutputTree tree(dir.file("made/out"));
    EXPECT_EQ(WriteThrough(tree, "a/b\\c.bin", "abc"), Result::opened);
    EXPECT_EQ(dir.read("made/out/a/b/c.bin"), "abc");
    EXPECT_EQ(WriteThrough(tree, "./a//d.bin", "d"), Result::opened);
    EXPECT_EQ(dir.read("made/out/a/d.bin"), "d");

    // A ".." component would climb out: refused before anything is made.
    for (const std::string relative : {"../escape.bin", "a/../../escape.bin", "new/../x.bin"})
        EXPECT_EQ(WriteThrough(tree, relative, "x"), Result::failed) << relative;
    EXPECT_FALSE(dir.exists("made/escape.bin"));
    EXPECT_FALSE(dir.exists("escape.bin"));
    EXPECT_FALSE(dir.exists("made/out/new"));
}

TEST(OutputTree, AFileToKeepIsLeftAsItIsAndAnyOtherIsEmptied)
{
    TempDir dir;
    dir.write("out/keep.bin", "precious");
    dir.write("out/old.bin", "a longer earlier content");
    Utils::FileIdentity keep;
    ASSERT_TRUE(Utils::GetFileIdentity(dir.file("out/keep.bin"), keep));
    std::filesystem::create_hard_link(dir.file("out/keep.bin"), dir.file("out/other_name.bin"));

    Utils::OutputTree tree(dir.file("out/"));
    EXPECT_EQ(WriteThrough(tree, "keep.bin", "new", {keep}), Result::kept);
    EXPECT_EQ(WriteThrough(tree, "other_name.bin", "new", {keep}), Result::kept);
    EXPECT_EQ(dir.read("out/keep.bin"), "precious");
    EXPECT_EQ(WriteThrough(tree, "old.bin", "new", {keep}), Result::opened);
    EXPECT_EQ(dir.read("out/old.bin"), "new");
    // A folder is no output file.
    std::filesystem::create_directories(dir.file("out/folder"));
    EXPECT_EQ(WriteThrough(tree, "folder", "new"), Result::failed);
}

TEST(OutputTree, APipeWithoutReaderFailsInsteadOfWaiting)
{
    SKIP_ON_WINDOWS("named pipes in folders are POSIX");
#ifndef _WIN32
    TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    ASSERT_EQ(mkfifo(dir.file("out/pipe").c_str(), 0666), 0);
    Utils::OutputTree tree(dir.file("out"));
    EXPECT_EQ(WriteThrough(tree, "pipe", "x"), Result::failed);
#endif
}

TEST(OutputTree, LinksBelowTheFolderAreRefusedAndNamed)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    TempDir dir;
    dir.write("outside/victim", "victim");
    std::filesystem::create_directories(dir.file("real/sub"));
    ASSERT_EQ(symlink("../outside/victim", dir.file("real/file").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", dir.file("real/sub/dir").c_str()), 0);
    ASSERT_EQ(symlink("real", dir.file("linked").c_str()), 0);

    Utils::OutputTree tree(dir.file("linked"));
    const std::pair<std::string, std::string> cases[] = {{"file", "/linked/file"},
                                                         {"sub/dir/victim", "/linked/sub/dir"},
                                                         {"sub/dir/new", "/linked/sub/dir"}};
    for (const auto &c : cases) {
        Result result;
        std::string link;
        EXPECT_EQ(tree.Open(c.first, {}, result, link), nullptr);
        EXPECT_EQ(result, Result::link) << c.first;
        EXPECT_EQ(link, dir.path() + c.second);
    }
    EXPECT_EQ(dir.read("outside/victim"), "victim");
    EXPECT_FALSE(dir.exists("outside/new"));
    // The folder itself is followed.
    EXPECT_EQ(WriteThrough(tree, "sub/fine", "fine"), Result::opened);
    EXPECT_EQ(dir.read("real/sub/fine"), "fine");
#endif
}

} // namespace
