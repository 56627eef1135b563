#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/xattr.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AppendOnlyFolder.h"
#include "BindMount.h"
#include "ChildRun.h"
#include "HeldFile.h"
#include "TempDir.h"
#include "FileOverwrite.h"
#include "RewriteJournal.h"
#include "TestPlatform.h"
#include "UtilsFile.h"
#include "UtilsFileLock.h"
#include "platform.h"

#ifdef _WIN32
#include "platform_windows_api.h"
#endif

#ifndef _WIN32
#include <sys/syscall.h>

// The library's calls of fsync land here, so a test can see which folders were
// put on disk.
static std::vector<std::pair<dev_t, ino_t>> synced_folders;
extern "C" int fsync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        synced_folders.emplace_back(st.st_dev, st.st_ino);
    return static_cast<int>(syscall(SYS_fsync, fd));
}
#endif

using std::string;

namespace {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

std::vector<string> ListFolder(const string &path)
{
    std::vector<string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The copies in the user's folder for them, below the folder that
// kCopyFolderVariable names (on POSIX: see test_platform::CopiesOf).
std::vector<string> CopiesIn(const string &state_folder)
{
    return ListFolder(state_folder + "/velmor_rdb");
}

#ifndef _WIN32
mode_t ModeOf(const string &path)
{
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st));
    return st.st_mode & 07777;
}
#endif

#ifndef _WIN32
bool IsSymlink(const string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
#endif

string Pattern(size_t size)
{
    string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return data;
}

class UtilsFileTest : public ::testing::Test
{
protected:
    TempDir tmp;
};

TEST_F(UtilsFileTest, StatusQueries)
{
    tmp.write("f.bin", string(1234, 'x'));
    tmp.write("sub/g.bin", "");

    EXPECT_TRUE(Utils::FileExists(tmp.file("f.bin")));
    EXPECT_FALSE(Utils::FileExists(tmp.file("sub")));
    EXPECT_FALSE(Utils::FileExists(tmp.file("missing")));

    EXPECT_TRUE(Utils::DirExists(tmp.file("sub")));
    EXPECT_TRUE(Utils::DirExists(tmp.file("sub/")));
    EXPECT_FALSE(Utils::DirExists(tmp.file("f.bin")));
    EXPECT_FALSE(Utils::DirExists(tmp.file("missing")));

    EXPECT_EQ(1234u, Utils::GetFileSize(tmp.file("f.bin")));
    EXPECT_EQ(0u, Utils::GetFileSize(tmp.file("sub/g.bin")));
    EXPECT_EQ(kAllOnes, Utils::GetFileSize(tmp.file("missing")));
}

TEST_F(UtilsFileTest, GetFileDate)
{
    tmp.write("f.bin", "x");
    int64_t mtime = -1, ctime = -1, atime = -1;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    ASSERT_TRUE(Utils::GetFileDate(tmp.file("f.bin"), &mtime, &ctime, &atime));
    EXPECT_LE(std::abs(now - mtime), 60);
    EXPECT_LE(std::abs(now - ctime), 60);
    EXPECT_LE(std::abs(now - atime), 60);
    EXPECT_TRUE(Utils::GetFileDate(tmp.file("f.bin"))); // every out is optional

    int64_t untouched = 7;
    EXPECT_FALSE(Utils::GetFileDate(tmp.file("missing"), &untouched, &untouched, &untouched));
    EXPECT_EQ(7, untouched);
}

TEST_F(UtilsFileTest, ReadFileWholeAndEmpty)
{
    const string data = Pattern(100000);
    tmp.write("data.bin", data);
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> buf(Utils::ReadFile(tmp.file("data.bin"), &size, true));
    ASSERT_TRUE(buf);
    ASSERT_EQ(data.size(), size);
    EXPECT_EQ(0, memcmp(buf.get(), data.data(), data.size()));

    tmp.write("empty.bin", "");
    size = 99;
    buf.reset(Utils::ReadFile(tmp.file("empty.bin"), &size, true));
    EXPECT_TRUE(buf);
    EXPECT_EQ(0u, size);
}

TEST_F(UtilsFileTest, ReadFileFailures)
{
    const string missing = tmp.file("missing.bin");
    uint64_t size = 42;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, Utils::ReadFile(missing, &size, true));
    EXPECT_EQ("Cannot open file \"" + missing + "\" for reading.\nError given by the system: " + strerror(ENOENT),
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(42u, size);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, Utils::ReadFile(missing, &size, false));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // A folder and a pipe have no length to read; the pipe must not make us wait for a writer.
    ASSERT_EQ(0, mkdir(tmp.file("folder").c_str(), 0755));
    std::vector<const char *> names = {"folder"};
#ifndef _WIN32
    ASSERT_EQ(0, mkfifo(tmp.file("pipe").c_str(), 0644)); // Windows has no pipes in its file system
    names.push_back("pipe");
#endif
    for (const char *name : names) {
        const string path = tmp.file(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, Utils::ReadFile(path, &size, true)) << name;
        EXPECT_EQ("Read failure on file \"" + path + "\"\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(42u, size);

        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, Utils::ReadFileFrom(path, 0, 1, true)) << name;
        EXPECT_EQ("Read failure on file \"" + path + "\"\n", testing::internal::GetCapturedStderr());

        string text = "keep";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::ReadTextFile(path, text, true)) << name;
        EXPECT_EQ("Read failure on file \"" + path + "\"\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ("keep", text);
    }
}

// A length no memory can hold is a read failure, never an exception.
TEST_F(UtilsFileTest, ReadFileOfUnallocatableSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports huge allocations itself";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reports huge allocations itself";
#endif
#endif
    const string path = tmp.file("sparse.bin");
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    const bool sized = ftruncate(fileno(file), static_cast<off_t>(8) << 40) == 0; // 8 TiB, sparse
    fclose(file);
    if (!sized)
        GTEST_SKIP() << "this file system takes no 8 TiB file";

    uint64_t size = 42;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, Utils::ReadFile(path, &size, true));
    EXPECT_EQ("Read failure on file \"" + path + "\"\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(42u, size);

    string text = "keep";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::ReadTextFile(path, text, true));
    EXPECT_EQ("Read failure on file \"" + path + "\"\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("keep", text);
}

TEST_F(UtilsFileTest, ReadFileFrom)
{
    tmp.write("data.bin", "0123456789");
    const string path = tmp.file("data.bin");

    std::unique_ptr<uint8_t[]> buf(Utils::ReadFileFrom(path, 3, 4, true));
    ASSERT_TRUE(buf);
    EXPECT_EQ("3456", string(reinterpret_cast<char *>(buf.get()), 4));

    buf.reset(Utils::ReadFileFrom(path, 0, 10, true));
    ASSERT_TRUE(buf);
    EXPECT_EQ("0123456789", string(reinterpret_cast<char *>(buf.get()), 10));

    // Size 0 succeeds wherever the offset points.
    buf.reset(Utils::ReadFileFrom(path, 1000, 0, true));
    EXPECT_TRUE(buf);

    struct Range
    {
        uint64_t offset;
        uint64_t size;
    };
    // Past the end, across the end, and sizes no file here could satisfy (nothing is allocated for them).
    for (const Range &r : {Range{11, 1}, Range{10, 1}, Range{8, 3}, Range{0, kAllOnes}, Range{5, kAllOnes - 2},
                           Range{kAllOnes, 1}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, Utils::ReadFileFrom(path, r.offset, r.size, true)) << r.offset << "+" << r.size;
        EXPECT_EQ("Read failure on file \"" + path + "\"\n", testing::internal::GetCapturedStderr());
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, Utils::ReadFileFrom(tmp.file("missing"), 0, 1, true));
    EXPECT_EQ("Cannot open file \"" + tmp.file("missing") + "\" for reading.\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(UtilsFileTest, ReadTextFile)
{
    tmp.write("zero_byte.txt", string("ab\0c", 4));
    tmp.write("plain.txt", "hello\nworld");
    string text = "old";
    ASSERT_TRUE(Utils::ReadTextFile(tmp.file("zero_byte.txt"), text, true));
    EXPECT_EQ("ab", text);
    ASSERT_TRUE(Utils::ReadTextFile(tmp.file("plain.txt"), text, true));
    EXPECT_EQ("hello\nworld", text);

    text = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::ReadTextFile(tmp.file("missing"), text, true));
    EXPECT_EQ("Cannot open file \"" + tmp.file("missing") + "\" for reading.\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("untouched", text);
}

TEST_F(UtilsFileTest, MkdirAndRemovals)
{
    tmp.write("file.bin", "x");
    EXPECT_TRUE(Utils::Mkdir(tmp.file("new")));
    EXPECT_TRUE(Utils::DirExists(tmp.file("new")));
    EXPECT_TRUE(Utils::Mkdir(tmp.file("new")));
    EXPECT_TRUE(Utils::Mkdir(tmp.file("file.bin"))); // the name is taken: counts as existing
    EXPECT_FALSE(Utils::Mkdir(tmp.file("no/parent")));

    // Files only: an empty folder stays.
    EXPECT_FALSE(Utils::RemoveFile(tmp.file("new")));
    EXPECT_TRUE(Utils::DirExists(tmp.file("new")));
    EXPECT_TRUE(Utils::RemoveFile(tmp.file("file.bin")));
    EXPECT_FALSE(tmp.exists("file.bin"));
    EXPECT_TRUE(Utils::RemoveFile(tmp.file("file.bin")));

    tmp.write("full/x", "x");
    EXPECT_FALSE(Utils::RemoveEmptyDir(tmp.file("full")));
    EXPECT_TRUE(tmp.exists("full/x"));
    EXPECT_TRUE(Utils::RemoveEmptyDir(tmp.file("new")));
    EXPECT_FALSE(tmp.exists("new"));
    EXPECT_TRUE(Utils::RemoveEmptyDir(tmp.file("new")));
}

TEST_F(UtilsFileTest, RemoveDirFull)
{
    tmp.write("tree/a.bin", "a");
    tmp.write("tree/sub/deeper/b.bin", "b");
    ASSERT_EQ(0, mkdir(tmp.file("tree/empty").c_str(), 0755));
    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("tree")));
    EXPECT_FALSE(tmp.exists("tree"));

    // Not a folder: nothing to do, and a file of that name is left alone.
    tmp.write("plain.bin", "p");
    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("plain.bin")));
    EXPECT_TRUE(tmp.exists("plain.bin"));
    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("missing")));
}

TEST_F(UtilsFileTest, RemoveDirFullNeverFollowsLinks)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    tmp.write("outside/keep.bin", "k");
    tmp.write("outside/nested/keep2.bin", "k");
    tmp.write("tree/a.bin", "a");
    ASSERT_EQ(0, symlink(tmp.file("outside").c_str(), tmp.file("tree/link_dir").c_str()));
    ASSERT_EQ(0, symlink(tmp.file("outside/keep.bin").c_str(), tmp.file("tree/link_file").c_str()));

    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("tree")));
    EXPECT_FALSE(tmp.exists("tree"));
    EXPECT_EQ("k", tmp.read("outside/keep.bin"));
    EXPECT_EQ("k", tmp.read("outside/nested/keep2.bin"));

    // The path itself a link to a folder: the link goes, the folder's content stays.
    ASSERT_EQ(0, symlink(tmp.file("outside").c_str(), tmp.file("top_link").c_str()));
    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("top_link")));
    EXPECT_FALSE(IsSymlink(tmp.file("top_link")));
    EXPECT_EQ("k", tmp.read("outside/keep.bin"));

    // Also when the path ends with a separator.
    ASSERT_EQ(0, symlink(tmp.file("outside").c_str(), tmp.file("top_link").c_str()));
    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("top_link/")));
    EXPECT_FALSE(IsSymlink(tmp.file("top_link")));
    EXPECT_EQ("k", tmp.read("outside/keep.bin"));
    EXPECT_EQ("k", tmp.read("outside/nested/keep2.bin"));

    // A real folder given with a trailing separator goes as well.
    tmp.write("tree2/a.bin", "a");
    EXPECT_TRUE(Utils::RemoveDirFull(tmp.file("tree2/")));
    EXPECT_FALSE(tmp.exists("tree2"));
#endif
}

TEST_F(UtilsFileTest, RenameFileNeverReplaces)
{
    tmp.write("a", "A");
    tmp.write("b", "B");
    EXPECT_FALSE(Utils::RenameFile(tmp.file("a"), tmp.file("b")));
    EXPECT_EQ("A", tmp.read("a"));
    EXPECT_EQ("B", tmp.read("b"));

    EXPECT_TRUE(Utils::RenameFile(tmp.file("a"), tmp.file("c")));
    EXPECT_FALSE(tmp.exists("a"));
    EXPECT_EQ("A", tmp.read("c"));

    EXPECT_FALSE(Utils::RenameFile(tmp.file("missing"), tmp.file("d")));
}

TEST_F(UtilsFileTest, CreatePath)
{
    SKIP_ON_WINDOWS("folders named \"D:\" stand for drives; CreatePathOnADrive covers Windows");
    // Components holding ':' or '%' are never made; here they already exist.
    ASSERT_EQ(0, mkdir(tmp.file("D:").c_str(), 0755));
    ASSERT_EQ(0, mkdir(tmp.file("%APPDATA%").c_str(), 0755));

    EXPECT_TRUE(Utils::CreatePath(tmp.file("D:/data/out/x.bin"), false));
    EXPECT_TRUE(Utils::DirExists(tmp.file("D:/data/out")));
    EXPECT_FALSE(tmp.exists("D:/data/out/x.bin"));

    EXPECT_TRUE(Utils::CreatePath(tmp.file("D:/data/out/x.bin"), true));
    EXPECT_TRUE(Utils::DirExists(tmp.file("D:/data/out/x.bin")));

    EXPECT_TRUE(Utils::CreatePath(tmp.file("%APPDATA%/game/f"), false));
    EXPECT_TRUE(Utils::DirExists(tmp.file("%APPDATA%/game")));

    // A component holding ':' that does not exist stops the creation beneath it.
    EXPECT_FALSE(Utils::CreatePath(tmp.file("E:/sub/f"), false));
    EXPECT_FALSE(tmp.exists("E:"));

    // Repeated separators try the same folder again, which succeeds.
    EXPECT_TRUE(Utils::CreatePath(tmp.file("a//b///c.bin"), false));
    EXPECT_TRUE(Utils::DirExists(tmp.file("a/b")));

    // The path is absolute (the temporary folder's), so its root is passed over.
    ASSERT_EQ('/', tmp.path()[0]);
    EXPECT_TRUE(Utils::CreatePath(tmp.path() + "/r1/r2/", false));
    EXPECT_TRUE(Utils::DirExists(tmp.file("r1/r2")));

    // A file in the way: the folder under it cannot be made.
    tmp.write("blocker", "x");
    EXPECT_FALSE(Utils::CreatePath(tmp.file("blocker/x/y.bin"), false));
    EXPECT_FALSE(Utils::CreatePath(tmp.file("blocker/x"), true));

    // No separator at all: nothing to make unless the last one is asked for.
    EXPECT_TRUE(Utils::CreatePath("", false));
    EXPECT_FALSE(Utils::CreatePath("", true));
}

TEST_F(UtilsFileTest, CreatePathOnADrive)
{
    SKIP_UNLESS_WINDOWS("drive letters");
    // The temporary folder's path begins with its drive, which is passed over.
    ASSERT_EQ(':', tmp.path()[1]);
    EXPECT_TRUE(Utils::CreatePath(tmp.file("data/out/x.bin"), false));
    EXPECT_TRUE(Utils::DirExists(tmp.file("data/out")));
    EXPECT_FALSE(tmp.exists("data/out/x.bin"));
    EXPECT_TRUE(Utils::CreatePath(tmp.file("data\\mixed/x.bin"), true));
    EXPECT_TRUE(Utils::DirExists(tmp.file("data/mixed/x.bin")));

    ASSERT_EQ(0, mkdir(tmp.file("%APPDATA%").c_str(), 0755));
    EXPECT_TRUE(Utils::CreatePath(tmp.file("%APPDATA%/game/f"), false));
    EXPECT_TRUE(Utils::DirExists(tmp.file("%APPDATA%/game")));
    EXPECT_FALSE(Utils::CreatePath(tmp.file("%MISSING%/game/f"), false));
}

TEST_F(UtilsFileTest, FopenCreatePath)
{
    FILE *file = Utils::fopen_create_path(tmp.file("p/q/out.bin"), "wb");
    ASSERT_NE(nullptr, file);
    fputs("hi", file);
    fclose(file);
    EXPECT_EQ("hi", tmp.read("p/q/out.bin"));

    tmp.write("blocker", "x");
    EXPECT_EQ(nullptr, Utils::fopen_create_path(tmp.file("blocker/x/out.bin"), "wb"));
}

TEST_F(UtilsFileTest, WriteFile)
{
    const string path = tmp.file("out.bin");
    const string data = Pattern(5000);
    EXPECT_EQ(data.size(), Utils::WriteFileST(path, data.data(), data.size(), true, false));
    EXPECT_EQ(data, tmp.read("out.bin"));

    // Size 0 empties the file (and creates one that is missing).
    EXPECT_EQ(0u, Utils::WriteFileST(path, nullptr, 0, true, false));
    EXPECT_TRUE(tmp.exists("out.bin"));
    EXPECT_EQ("", tmp.read("out.bin"));
    EXPECT_TRUE(Utils::WriteFileBool(tmp.file("new_empty.bin"), nullptr, 0, true, false));
    EXPECT_TRUE(tmp.exists("new_empty.bin"));

    EXPECT_TRUE(Utils::WriteFileBool(tmp.file("deep/er/out.bin"), "abc", 3, true, true));
    EXPECT_EQ("abc", tmp.read("deep/er/out.bin"));

    // Nothing is left beside the targets.
    std::vector<string> names = ListFolder(tmp.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<string>{"deep", "new_empty.bin", "out.bin"}), names);
}

TEST_F(UtilsFileTest, WriteFileOpenFailures)
{
    const string missing_folder = tmp.file("nofolder/out.bin");
    const string expected = "Cannot open for overwrite/create, the file \"" + missing_folder +
                            "\"\nError given by the system: " + strerror(ENOENT) + "\n";

    testing::internal::CaptureStderr();
    EXPECT_EQ(kAllOnes, Utils::WriteFileST(missing_folder, "x", 1, true, false));
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());

    // The bool form prints nothing more than the open failure.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(missing_folder, "x", 1, true, false));
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(missing_folder, "x", 1, false, false));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(tmp.exists("nofolder"));

    // A folder in place of the file.
    ASSERT_EQ(0, mkdir(tmp.file("dir").c_str(), 0755));
    testing::internal::CaptureStderr();
    EXPECT_EQ(kAllOnes, Utils::WriteFileST(tmp.file("dir"), "x", 1, true, false));
    EXPECT_EQ("Cannot open for overwrite/create, the file \"" + tmp.file("dir") + "\"\nError given by the system: " +
                  strerror(test_platform::kWindows ? EACCES : EISDIR) + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_TRUE(Utils::DirExists(tmp.file("dir")));
}

// A write that fails midway (here: past the file size limit) leaves the old file whole.
TEST_F(UtilsFileTest, FailedWriteKeepsOldFile)
{
    SKIP_ON_WINDOWS("a cap on the size of written files (RLIMIT_FSIZE) makes the write fail midway");
#ifndef _WIN32
    const string path = tmp.file("index.rdb");
    const string old_content = "old index content";
    tmp.write("index.rdb", old_content);

    const string big = Pattern(64 * 1024);
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));

    testing::internal::CaptureStderr();
    const bool result = Utils::WriteFileBool(path, big.data(), big.size(), true, false);
    const string messages = testing::internal::GetCapturedStderr();

    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(result);
    EXPECT_EQ("Cannot open for overwrite/create, the file \"" + path + "\"\nError given by the system: " +
                  strerror(EFBIG) + "\n",
              messages);
    EXPECT_EQ(old_content, tmp.read("index.rdb"));
    EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.path()));
#endif
}

string WriteFailureMessage(const string &path, int error)
{
    return "Cannot open for overwrite/create, the file \"" + path + "\"\nError given by the system: " +
           strerror(error) + "\n";
}

// What a child reports of one WriteFileBool: its result, then what it printed.
string ReportWrite(const string &path, const string &data)
{
    const bool result = Utils::WriteFileBool(path, data.data(), data.size(), true, false);
    return result ? "true" : "false";
}

// A replacement the system refuses (on Windows: the target is held open without
// sharing) fails the write and leaves the old file whole, with no temporary file.
// On Linux the refusal is a file mounted over itself (EBUSY): the file itself can
// still be written, so it is overwritten in place, or left whole when that fails.
TEST_F(UtilsFileTest, RefusedReplacementKeepsOldFile)
{
    const string path = tmp.file("index.rdb");
    const string old_content = "old index content";
    tmp.write("index.rdb", old_content);
    const string big = Pattern(64 * 1024);

    if (!test_platform::kWindows) {
        const string old_big = Pattern(64 * 1024 + 17);
        BindMount mount(path);
        if (!mount.mounted())
            GTEST_SKIP() << mount.why_not();
        EXPECT_TRUE(Utils::WriteFileBool(path, big.data(), big.size(), true, false));
        EXPECT_EQ(big, tmp.read("index.rdb"));
        EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.path()));

        // The overwrite fails midway: the old content is put back.
        tmp.write("index.rdb", old_content);
        file_write::SetOverwriteFailureForTesting(1000);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::WriteFileBool(path, big.data(), big.size(), true, false));
        EXPECT_EQ(WriteFailureMessage(path, EIO), testing::internal::GetCapturedStderr());
        EXPECT_EQ(old_content, tmp.read("index.rdb"));
        EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.path()));

        // A cap on file sizes that the short new content passes but a copy of the
        // long old one does not: refused before the file is touched.
        tmp.write("index.rdb", old_big);
        ChildSetup capped;
        capped.file_size_limit = 32 * 1024;
        ChildResult run = RunInChild([&] { return ReportWrite(path, "short new content"); }, capped);
        ASSERT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ("false", run.report);
        EXPECT_EQ(WriteFailureMessage(path, EFBIG), run.err);
        EXPECT_EQ(old_big, tmp.read("index.rdb"));
        EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.path()));
        return;
    }

    HeldFile hold(path);
    ASSERT_TRUE(hold.held());
    for (bool bool_form : {true, false}) {
        testing::internal::CaptureStderr();
        // The count form gives all ones, as for a file it cannot open.
        const bool failed = bool_form ? !Utils::WriteFileBool(path, big.data(), big.size(), true, false)
                                      : Utils::WriteFileST(path, big.data(), big.size(), true, false) == kAllOnes;
        const string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(failed) << "bool form: " << bool_form;
        EXPECT_EQ("Cannot open for overwrite/create, the file \"" + path + "\"\nError given by the system: " +
                      strerror(EACCES) + "\n",
                  messages);
    }
    hold.Release();

    EXPECT_EQ(old_content, tmp.read("index.rdb"));
    std::vector<string> names = ListFolder(tmp.path());
    names.erase(std::remove_if(names.begin(), names.end(), IsWineReplaceFileLeftover), names.end());
    EXPECT_EQ(std::vector<string>{"index.rdb"}, names);
    // Once the file is free again the same write goes through.
    EXPECT_TRUE(Utils::WriteFileBool(path, big.data(), big.size(), true, false));
    EXPECT_EQ(big, tmp.read("index.rdb"));
}

// A 3000-byte write fits the stream's buffer and fails only when it is flushed
// past a cap of 1024 bytes: the old file stays and the temporary goes.
TEST_F(UtilsFileTest, WriteThatFailsAtTheFlushKeepsOldFile)
{
    const string path = tmp.file("index.rdb");
    const string old_content = "old index content";
    tmp.write("index.rdb", old_content);
    const string data = Pattern(3000);
    ChildSetup capped;
    capped.file_size_limit = 1024;
    ChildResult run = RunInChild(
        [&] {
            const uint64_t count = Utils::WriteFileST(path, data.data(), data.size(), false, false);
            return std::to_string(count) + " " + ReportWrite(path, data);
        },
        capped);
    if (!run.ran)
        GTEST_SKIP() << run.why_not;
    EXPECT_EQ("0 false", run.report);
    EXPECT_EQ(WriteFailureMessage(path, EFBIG), run.err);
    EXPECT_EQ(old_content, tmp.read("index.rdb"));
    EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.path()));
}

#ifndef _WIN32
uid_t OwnerOf(const string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

gid_t GroupOf(const string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}
#endif

// A file shared by hard links is overwritten in place so that every link sees
// the new content; a write that fails leaves both links with the old content.
// The cases with a cap on written files' sizes need a forked child (POSIX).
TEST_F(UtilsFileTest, HardLinkedFileIsRewrittenWholeOrNotAtAll)
{
    const string path = tmp.file("index.rdb");
    const string other = tmp.file("linked.rdb");
    const string old_content = Pattern(4000);
    const string new_content = Pattern(8000).substr(1);
    struct Case
    {
        const char *name;
        uint64_t cap;          // file size cap of the writing child; 0: none, written in this process
        uint64_t fail_after;   // injected failure of the overwrite; all ones: none
        int error;             // 0: the write succeeds
    } cases[] = {
        {"written", 0, kAllOnes, 0},
        {"no room for the copy", 2000, kAllOnes, EFBIG},
        {"no room for the new size", 6000, kAllOnes, EFBIG},
        {"overwrite fails midway", 0, 3000, EIO},
        {"overwrite fails at once", 0, 0, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cap != 0 && test_platform::kWindows)
            continue; // no cap on written files' sizes there
        tmp.write("index.rdb", old_content);
        std::filesystem::remove(other);
        std::filesystem::create_hard_link(path, other);
        string result, messages;
        if (c.cap == 0) {
            file_write::SetOverwriteFailureForTesting(c.fail_after);
            testing::internal::CaptureStderr();
            result = ReportWrite(path, new_content);
            messages = testing::internal::GetCapturedStderr();
        } else {
            ChildSetup setup;
            setup.file_size_limit = c.cap;
            ChildResult run = RunInChild([&] { return ReportWrite(path, new_content); }, setup);
            ASSERT_TRUE(run.ran) << run.why_not;
            result = run.report;
            messages = run.err;
        }
        const string &expected = c.error == 0 ? new_content : old_content;
        EXPECT_EQ(c.error == 0 ? "true" : "false", result);
        EXPECT_EQ(c.error == 0 ? "" : WriteFailureMessage(path, c.error), messages);
        EXPECT_EQ(expected, tmp.read("index.rdb"));
        EXPECT_EQ(expected, tmp.read("linked.rdb"));
        std::vector<string> names = ListFolder(tmp.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<string>{"index.rdb", "linked.rdb"}), names);
    }
}

// The copy of the old content fails partway beside the file (the disk fills
// there): it is made in the user's folder for copies instead, and nothing stays behind.
TEST_F(UtilsFileTest, ACopyThatFailsBesideTheFileIsMadeInTheTemporaryFolder)
{
    const string temp_folder = tmp.file("temp");
    ASSERT_EQ(0, mkdir(temp_folder.c_str(), 0755));
    test_platform::ScopedEnv state_env(test_platform::kCopyFolderVariable, temp_folder.c_str());
    const string index = tmp.file("arc/index.rdb");
    test_platform::CopiesRemovedAtEnd copies_removed(index);
    ASSERT_EQ(0, mkdir(tmp.file("arc").c_str(), 0755));
    tmp.write("arc/index.rdb", Pattern(6000));
    std::filesystem::create_hard_link(tmp.file("arc/index.rdb"), tmp.file("arc/linked.rdb"));
    const string new_content = Pattern(5000).substr(2);

    rewrite_journal::SetCopyFailureForTesting(1000);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Utils::WriteFileBool(tmp.file("arc/index.rdb"), new_content.data(), new_content.size(), true, false));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(new_content, tmp.read("arc/linked.rdb"));
    std::vector<string> names = ListFolder(tmp.file("arc"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<string>{"index.rdb", "linked.rdb"}), names);
    EXPECT_EQ(std::vector<string>{}, test_platform::CopiesOf(temp_folder, index));
}

// A folder where files can be made but never removed (chattr +a): an existing
// file is rewritten in place with its copy in the user's folder for copies, a new one is
// written as it is, and no helper file is left in the folder.
TEST_F(UtilsFileTest, AppendOnlyFolderIsLeftWithNoHelperFiles)
{
    const string folder = tmp.file("arc");
    const string temp_folder = tmp.file("temp");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, mkdir(temp_folder.c_str(), 0755));
    test_platform::ScopedEnv state_env(test_platform::kCopyFolderVariable, temp_folder.c_str());
    tmp.write("arc/index.rdb", "old index content");
    AppendOnlyFolder append_only(folder);
    if (!append_only.active())
        GTEST_SKIP() << append_only.why_not();

    const string data = Pattern(3000);
    EXPECT_TRUE(Utils::WriteFileBool(tmp.file("arc/index.rdb"), data.data(), data.size(), true, false));
    EXPECT_TRUE(Utils::WriteFileBool(tmp.file("arc/new.rdb"), "new", 3, true, false));
    append_only.Release();
    EXPECT_EQ(data, tmp.read("arc/index.rdb"));
    EXPECT_EQ("new", tmp.read("arc/new.rdb"));
    std::vector<string> names = ListFolder(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<string>{"index.rdb", "new.rdb"}), names);
    EXPECT_EQ(std::vector<string>{}, CopiesIn(temp_folder));
}

// A name so long that the helper files' full names would pass the system's
// limit on one name (255 bytes; on Windows 255 UTF-16 units): they get shorter
// names, so the file is still replaced whole where it was before, or rewritten
// in place with a copy kept, and nothing stays behind.
TEST_F(UtilsFileTest, NamesNearTheLengthLimit)
{
    const string new_content = Pattern(3000);
    struct Case
    {
        const char *name;
        bool linked;
        uint64_t fail_after;
    } cases[] = {
        {"replaced", false, kAllOnes},
        {"hard-linked", true, kAllOnes},
        {"hard-linked, the overwrite fails", true, 10},
    };
    // 247 and 253 units: three-byte characters here, plain letters on Windows.
    for (int characters : {81, 83}) {
        string name;
        for (int i = 0; i < characters; i++)
            name += test_platform::kWindows ? "aaa" : "\xE7\xB4\xA2";
        name += ".rdb";
        const string path = tmp.file(name);
        tmp.write(name, "old");
        if (!Utils::FileExists(path))
            GTEST_SKIP() << "this system takes no path of " << path.size() << " characters";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(name.size()) + ", " + c.name);
            tmp.write(name, "old");
            std::filesystem::remove(tmp.file("linked.rdb"));
            std::vector<string> expected_names = {name};
            if (c.linked) {
                std::filesystem::create_hard_link(test_platform::Utf8Path(path), tmp.file("linked.rdb"));
                expected_names.push_back("linked.rdb");
            }
#ifndef _WIN32
            struct stat before;
            ASSERT_EQ(0, stat(path.c_str(), &before));
#endif
            file_write::SetOverwriteFailureForTesting(c.fail_after);
            testing::internal::CaptureStderr();
            const bool result = Utils::WriteFileBool(path, new_content.data(), new_content.size(), true, false);
            const string messages = testing::internal::GetCapturedStderr();
            const bool fails = c.fail_after != kAllOnes;
            EXPECT_EQ(!fails, result);
            EXPECT_EQ(fails ? WriteFailureMessage(path, EIO) : "", messages);
            EXPECT_EQ(fails ? "old" : new_content, tmp.read(name));
#ifndef _WIN32
            // Replaced by a new file, as any other name would be, or kept as it was.
            struct stat after;
            ASSERT_EQ(0, stat(path.c_str(), &after));
            EXPECT_EQ(c.linked, before.st_ino == after.st_ino);
#endif
            std::vector<string> names = ListFolder(tmp.path());
            names.erase(std::remove_if(names.begin(), names.end(), IsWineReplaceFileLeftover), names.end());
            std::sort(names.begin(), names.end());
            std::sort(expected_names.begin(), expected_names.end());
            EXPECT_EQ(expected_names, names);
        }
        std::filesystem::remove(test_platform::Utf8Path(path));
    }
}

// A swap the system refuses. Where the file itself may still be written (EPERM,
// EBUSY; on Windows a file held open without delete sharing) it is overwritten
// in place. A swap that took the old file away (Windows) moves the new one in,
// or, when even that fails, keeps it and says where: it is the only copy. Any
// other failure leaves the old file and no temporary.
TEST_F(UtilsFileTest, RefusedSwap)
{
    enum Outcome { new_file, old_file, only_the_temporary };
    struct Case
    {
        const char *name;
        int error; // the system's code: an errno here, a Win32 error on Windows
        bool fail_move;
        Outcome outcome;
        int reported; // errno of the failure message
    };
    const std::vector<Case> cases =
        test_platform::kWindows
            ? std::vector<Case>{{"held open without delete sharing", 1175, false, new_file, 0},
                                {"sharing violation", 32, false, new_file, 0},
                                {"old file taken away, new one moved in", 1176, false, new_file, 0},
                                {"old file taken away, new one left", 1176, true, only_the_temporary, EACCES},
                                {"access denied", 5, false, old_file, EACCES}}
            : std::vector<Case>{{"not permitted", EPERM, false, new_file, 0},
                                {"busy", EBUSY, false, new_file, 0},
                                {"input/output error", EIO, false, old_file, EIO}};
    const string path = tmp.file("index.rdb");
    const string new_content = Pattern(3000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp.path());
        std::filesystem::create_directories(tmp.path());
        tmp.write("index.rdb", "old");
        platform::SetReplaceFailureForTesting(c.error, c.fail_move);
        testing::internal::CaptureStderr();
        const bool result = Utils::WriteFileBool(path, new_content.data(), new_content.size(), true, false);
        const string messages = testing::internal::GetCapturedStderr();
        std::vector<string> names = ListFolder(tmp.path());
        names.erase(std::remove_if(names.begin(), names.end(), IsWineReplaceFileLeftover), names.end());
        EXPECT_EQ(c.outcome == new_file, result);
        ASSERT_EQ(1u, names.size());
        if (c.outcome == only_the_temporary) {
            EXPECT_NE("index.rdb", names[0]);
            EXPECT_EQ(new_content, tmp.read(names[0]));
            // The temporary is named in the system's full form of the path there.
            const string kept = "The new content of \"" + path + "\" is kept in \"";
            const string tail = names[0] + "\"\n" + WriteFailureMessage(path, c.reported);
            EXPECT_EQ(kept, messages.substr(0, kept.size()));
            ASSERT_GE(messages.size(), tail.size());
            EXPECT_EQ(tail, messages.substr(messages.size() - tail.size()));
            continue;
        }
        EXPECT_EQ("index.rdb", names[0]);
        EXPECT_EQ(c.outcome == new_file ? new_content : "old", tmp.read("index.rdb"));
        EXPECT_EQ(c.reported == 0 ? "" : WriteFailureMessage(path, c.reported), messages);
    }
}

#ifdef _WIN32
// A handle on a file opened with the given sharing, as another program holds it.
class SharedOpen
{
public:
    SharedOpen(const string &path, DWORD share)
        : handle_(CreateFileW(test_platform::Utf8Path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~SharedOpen() { Close(); }
    SharedOpen(const SharedOpen &) = delete;
    SharedOpen &operator=(const SharedOpen &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Close()
    {
        if (valid())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // The file's content as this handle sees it now.
    string ReadAll() const
    {
        string content;
        LARGE_INTEGER start = {};
        if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN))
            return "(no seek)";
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(handle_, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            content.append(buffer, got);
        return content;
    }

private:
    HANDLE handle_;
};

// Names in the folder but the empty leftovers of Wine's ReplaceFile.
std::vector<string> NamesIn(const string &folder)
{
    std::vector<string> names = ListFolder(folder);
    names.erase(std::remove_if(names.begin(), names.end(), IsWineReplaceFileLeftover), names.end());
    std::sort(names.begin(), names.end());
    return names;
}
#endif

// Another program reads the old file. Where it shares reading and writing but
// not deleting, the system refuses the swap (a sharing violation) and the file
// is overwritten in place: the reader sees the new content. Where it shares
// deleting, a swap that took the old file away (its name is then pending
// deletion until the reader lets go) and could not move the new one in keeps
// the new one and says where, since nothing else holds that content.
TEST_F(UtilsFileTest, SwapBesideAReaderOfTheOldFile)
{
    SKIP_UNLESS_WINDOWS("share modes of open files");
#ifdef _WIN32
    const string path = tmp.file("index.rdb");
    const string new_content = Pattern(3000);
    tmp.write("index.rdb", "old");
    {
        SharedOpen reader(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(reader.valid());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Utils::WriteFileBool(path, new_content.data(), new_content.size(), true, false));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(new_content, reader.ReadAll());
    }
    EXPECT_EQ(std::vector<string>{"index.rdb"}, NamesIn(tmp.path()));
    EXPECT_EQ(new_content, tmp.read("index.rdb"));

    tmp.write("index.rdb", "old");
    SharedOpen reader(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(reader.valid());
    platform::SetReplaceFailureForTesting(1176, false);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(path, new_content.data(), new_content.size(), true, false));
    const string messages = testing::internal::GetCapturedStderr();
    reader.Close();
    const std::vector<string> names = NamesIn(tmp.path());
    ASSERT_EQ(1u, names.size()) << messages;
    EXPECT_NE("index.rdb", names[0]);
    EXPECT_EQ(new_content, tmp.read(names[0]));
    const string kept = "The new content of \"" + path + "\" is kept in \"";
    const string tail = names[0] + "\"\n" + WriteFailureMessage(path, EACCES);
    EXPECT_EQ(kept, messages.substr(0, kept.size()));
    ASSERT_GE(messages.size(), tail.size());
    EXPECT_EQ(tail, messages.substr(messages.size() - tail.size()));
#endif
}

// A temporary folder whose name the code page of byte paths cannot carry (Ł on
// 1252) is never taken for the folder of the nearest name it can (L): byte
// paths keep no copy there, and the 16-bit form of the same write keeps it in
// the folder itself.
TEST_F(UtilsFileTest, ATemporaryFolderTheCodePageCannotNameIsNotAnother)
{
    SKIP_UNLESS_WINDOWS("the system's code page");
#ifdef _WIN32
    if (GetACP() != 1252)
        GTEST_SKIP() << "Windows with code page 1252 only: the case is Ł, which 1252 lacks";
    const std::wstring own = test_platform::Utf8Path(tmp.file("temp\xC5\x81")).wstring();
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(tmp.file("tempL"));
    struct TempVariable
    {
        explicit TempVariable(const std::wstring &value)
        {
            wchar_t buffer[MAX_PATH];
            const DWORD length = GetEnvironmentVariableW(L"TMP", buffer, MAX_PATH);
            had = length > 0 && length < MAX_PATH;
            if (had)
                old.assign(buffer, length);
            SetEnvironmentVariableW(L"TMP", value.c_str());
        }
        ~TempVariable() { SetEnvironmentVariableW(L"TMP", had ? old.c_str() : nullptr); }
        bool had = false;
        std::wstring old;
    } temp_variable(own);

    string folder;
    EXPECT_FALSE(platform::GetTempFolder(folder)) << folder;
    const string path = tmp.file("index.rdb");
    tmp.write("index.rdb", "old");
    string target;
    std::vector<string> places;
    ASSERT_EQ(platform::WriteRoute::replace, platform::GetWriteRoute(path, target));
    platform::GetBackupFilePaths(target, places);
    for (const string &place : places)
        EXPECT_EQ(string::npos, place.find("tempL")) << place;

    // Hard-linked, with another program's file beside it: the copy would go to
    // the temporary folder. The overwrite fails, so a copy made stays.
    std::filesystem::create_hard_link(test_platform::Utf8Path(path), tmp.file("linked.rdb"));
    tmp.write("index.rdb.undo", "a file of another program");
    const string new_content = Pattern(3000);
    file_write::SetOverwriteFailureForTesting(100);
    rewrite_journal::SetRestoreFailureForTesting(10);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(path, new_content.data(), new_content.size(), true, false));
    const string messages = testing::internal::GetCapturedStderr();
    file_write::SetOverwriteFailureForTesting(kAllOnes);
    rewrite_journal::SetRestoreFailureForTesting(kAllOnes);
    EXPECT_EQ(std::vector<string>{}, ListFolder(tmp.file("tempL"))) << messages;
    EXPECT_EQ("old", tmp.read("linked.rdb")) << messages;
#endif
}

// As root, a rewrite of another user's file leaves it that user's, with its mode.
TEST_F(UtilsFileTest, RootRewriteKeepsOwnerGroupAndMode)
{
    SKIP_ON_WINDOWS("owners and permission bits");
#ifndef _WIN32
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can write a file for another user";
    const string path = tmp.file("index.rdb");
    tmp.write("index.rdb", "old");
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    ASSERT_TRUE(Utils::WriteFileBool(path, "new", 3, true, false));
    EXPECT_EQ("new", tmp.read("index.rdb"));
    EXPECT_EQ(65534u, OwnerOf(path));
    EXPECT_EQ(65534u, GroupOf(path));
    EXPECT_EQ(0640u, ModeOf(path));
    EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.path()));
#endif
}

// An unprivileged user whose folder takes no new file still rewrites a file it
// may write: in place, with the copy of the old content in the temporary folder.
TEST_F(UtilsFileTest, FolderThatTakesNoNewFileButWritableFile)
{
    SKIP_ON_WINDOWS("permission bits and a cap on the size of written files");
#ifndef _WIN32
    const string why_not = WhyNoUnprivilegedChild();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const string folder = tmp.file("ro");
    const string path = tmp.file("ro/index.rdb");
    const string temp_folder = tmp.file("temp");
    const string old_content = Pattern(4000);
    const string new_content = Pattern(5000).substr(3);
    ASSERT_EQ(0, mkdir(temp_folder.c_str(), 0755));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    struct Case
    {
        const char *name;
        uint64_t cap;
        uint64_t fail_after;
        int error;
    } cases[] = {
        {"written", 0, kAllOnes, 0},
        {"no room for the copy", 2000, kAllOnes, EFBIG},
        {"overwrite fails midway", 0, 1000, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, chmod(folder.c_str(), 0755));
        tmp.write("ro/index.rdb", old_content);
        ASSERT_TRUE(HandToNobody(tmp.path()));
        ASSERT_EQ(0, chmod(folder.c_str(), 0555));
        ChildSetup setup;
        setup.as_nobody = true;
        setup.file_size_limit = c.cap;
        ChildResult run = RunInChild(
            [&] {
                test_platform::SetEnv(test_platform::kCopyFolderVariable, temp_folder.c_str());
                file_write::SetOverwriteFailureForTesting(c.fail_after);
                return ReportWrite(path, new_content);
            },
            setup);
        ASSERT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ(c.error == 0 ? "true" : "false", run.report);
        EXPECT_EQ(c.error == 0 ? "" : WriteFailureMessage(path, c.error), run.err);
        EXPECT_EQ(c.error == 0 ? new_content : old_content, tmp.read("ro/index.rdb"));
        EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(folder));
        EXPECT_EQ(std::vector<string>{}, CopiesIn(temp_folder));
    }
    chmod(folder.c_str(), 0755);
#endif
}

// In a sticky folder only a file's owner may rename onto it: another user who
// may write the file rewrites it in place, and it stays its owner's.
TEST_F(UtilsFileTest, StickyFolderOfAnotherUser)
{
    SKIP_ON_WINDOWS("sticky folders");
#ifndef _WIN32
    const string why_not = WhyNoUnprivilegedChild();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const string path = tmp.file("sticky/index.rdb");
    ASSERT_EQ(0, chmod(tmp.path().c_str(), 0755));
    ASSERT_EQ(0, mkdir(tmp.file("sticky").c_str(), 0755));
    ASSERT_EQ(0, chmod(tmp.file("sticky").c_str(), 01777));
    tmp.write("sticky/index.rdb", "old content");
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    ChildSetup setup;
    setup.as_nobody = true;
    ChildResult run = RunInChild([&] { return ReportWrite(path, "new content"); }, setup);
    ASSERT_TRUE(run.ran) << run.why_not;
    EXPECT_EQ("true", run.report);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("new content", tmp.read("sticky/index.rdb"));
    EXPECT_EQ(0u, OwnerOf(path));
    EXPECT_EQ(std::vector<string>{"index.rdb"}, ListFolder(tmp.file("sticky")));
#endif
}

// The rename of a replacement is made durable: the file's folder (not the one
// the process runs in) is put on disk once.
TEST_F(UtilsFileTest, ReplacementPutsTheFolderOnDiskOnce)
{
    SKIP_ON_WINDOWS("folders put on disk with fsync");
#ifndef _WIN32
    struct stat folder;
    ASSERT_EQ(0, stat(tmp.path().c_str(), &folder));
    tmp.write("index.rdb", "old");
    for (const char *name : {"index.rdb", "new.rdb"}) {
        synced_folders.clear();
        ASSERT_TRUE(Utils::WriteFileBool(tmp.file(name), "new", 3, true, false)) << name;
        EXPECT_EQ(synced_folders, (std::vector<std::pair<dev_t, ino_t>>{{folder.st_dev, folder.st_ino}})) << name;
    }
#endif
}

TEST_F(UtilsFileTest, WriteFileKeepsModeAndLinks)
{
    SKIP_ON_WINDOWS("permission bits, the umask, symbolic and hard links");
#ifndef _WIN32
    const string path = tmp.file("mod.bin");
    tmp.write("mod.bin", "old");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    ASSERT_TRUE(Utils::WriteFileBool(path, "new", 3, true, false));
    EXPECT_EQ("new", tmp.read("mod.bin"));
    EXPECT_EQ(0640u, ModeOf(path));

    // A new file gets what the umask allows, as with fopen.
    const mode_t mask = umask(022);
    ASSERT_TRUE(Utils::WriteFileBool(tmp.file("fresh.bin"), "x", 1, true, false));
    umask(mask);
    EXPECT_EQ(0644u, ModeOf(tmp.file("fresh.bin")));

    // Through a symbolic link: the link stays, the file it names gets the data.
    tmp.write("real.bin", "old");
    ASSERT_EQ(0, symlink(tmp.file("real.bin").c_str(), tmp.file("link.bin").c_str()));
    ASSERT_TRUE(Utils::WriteFileBool(tmp.file("link.bin"), "via link", 8, true, false));
    EXPECT_TRUE(IsSymlink(tmp.file("link.bin")));
    EXPECT_EQ("via link", tmp.read("real.bin"));

    // Hard links keep sharing their content.
    tmp.write("hard_a.bin", "old");
    ASSERT_EQ(0, link(tmp.file("hard_a.bin").c_str(), tmp.file("hard_b.bin").c_str()));
    ASSERT_TRUE(Utils::WriteFileBool(tmp.file("hard_a.bin"), "shared", 6, true, false));
    EXPECT_EQ("shared", tmp.read("hard_b.bin"));
#endif
}

TEST_F(UtilsFileTest, WriteFileRefusesReadOnlyFile)
{
    SKIP_ON_WINDOWS("permission bits that bind every user but root");
#ifndef _WIN32
    const string path = tmp.file("ro.bin");
    tmp.write("ro.bin", "old");
    ChildSetup setup;
    setup.as_nobody = geteuid() == 0; // root may write any file
    if (setup.as_nobody) {
        ASSERT_TRUE(HandToNobody(tmp.path()));
    }
    ASSERT_EQ(0, chmod(path.c_str(), 0444));
    ChildResult run = RunInChild([&] { return ReportWrite(path, "new"); }, setup);
    if (!run.ran)
        GTEST_SKIP() << run.why_not;
    EXPECT_EQ("false", run.report);
    EXPECT_EQ(WriteFailureMessage(path, EACCES), run.err);
    EXPECT_EQ("old", tmp.read("ro.bin"));
    EXPECT_EQ(std::vector<string>{"ro.bin"}, ListFolder(tmp.path()));
#endif
}

TEST_F(UtilsFileTest, DoCopyFileStreams)
{
    // Three pieces: two whole 16 MiB chunks and a remainder.
    const string data = Pattern(2 * 0x1000000 + 12345);
    tmp.write("src.bin", data);
    FILE *src = fopen(tmp.file("src.bin").c_str(), "rb");
    FILE *dst = fopen(tmp.file("dst.bin").c_str(), "wb");
    ASSERT_TRUE(src && dst);
    EXPECT_TRUE(Utils::DoCopyFile(src, dst, data.size()));
    // Neither stream is closed, and a size of 0 copies nothing.
    EXPECT_TRUE(Utils::DoCopyFile(src, dst, 0));
    // Asking for more than the source holds fails.
    ASSERT_EQ(0, fseek(src, -10, SEEK_END));
    EXPECT_FALSE(Utils::DoCopyFile(src, dst, 11));
    fclose(src);
    fclose(dst);
    const string copied = tmp.read("dst.bin");
    ASSERT_GE(copied.size(), data.size());
    EXPECT_TRUE(copied.compare(0, data.size(), data) == 0);
}

TEST_F(UtilsFileTest, DoCopyFileFromPosition)
{
    tmp.write("src.bin", "0123456789");
    FILE *src = fopen(tmp.file("src.bin").c_str(), "rb");
    FILE *dst = fopen(tmp.file("dst.bin").c_str(), "wb");
    ASSERT_TRUE(src && dst);
    fputs("[", dst);
    ASSERT_EQ(0, fseek(src, 4, SEEK_SET));
    EXPECT_TRUE(Utils::DoCopyFile(src, dst, 3));
    fclose(src);
    fclose(dst);
    EXPECT_EQ("[456", tmp.read("dst.bin"));
}

TEST_F(UtilsFileTest, DoCopyFilePaths)
{
    const string data = Pattern(70000);
    tmp.write("src.bin", data);
    tmp.write("dst.bin", "something longer than nothing at all, to be replaced entirely");
    EXPECT_TRUE(Utils::DoCopyFile(tmp.file("src.bin"), tmp.file("dst.bin"), false));
    EXPECT_EQ(data, tmp.read("dst.bin"));

    EXPECT_FALSE(Utils::DoCopyFile(tmp.file("src.bin"), tmp.file("x/y/dst.bin"), false));
    EXPECT_TRUE(Utils::DoCopyFile(tmp.file("src.bin"), tmp.file("x/y/dst.bin"), true));
    EXPECT_EQ(data, tmp.read("x/y/dst.bin"));

    tmp.write("empty.bin", "");
    EXPECT_TRUE(Utils::DoCopyFile(tmp.file("empty.bin"), tmp.file("empty_copy.bin"), false));
    EXPECT_TRUE(tmp.exists("empty_copy.bin"));

    EXPECT_FALSE(Utils::DoCopyFile(tmp.file("missing"), tmp.file("never.bin"), false));
    EXPECT_FALSE(tmp.exists("never.bin"));
}

TEST_F(UtilsFileTest, DoCopyFileNeverDestroysItsSource)
{
    SKIP_ON_WINDOWS("symbolic and hard links to the source");
#ifndef _WIN32
    const string data = Pattern(1000);
    tmp.write("src.bin", data);
    ASSERT_EQ(0, symlink(tmp.file("src.bin").c_str(), tmp.file("sym.bin").c_str()));
    ASSERT_EQ(0, link(tmp.file("src.bin").c_str(), tmp.file("hard.bin").c_str()));

    for (const char *name : {"src.bin", "sym.bin", "hard.bin", "./src.bin"}) {
        EXPECT_FALSE(Utils::DoCopyFile(tmp.file("src.bin"), tmp.file(name), false)) << name;
        EXPECT_EQ(data, tmp.read("src.bin")) << name;
    }

    // A source that is no regular file (a folder, a pipe with no writer, a
    // device) is refused without waiting and leaves the destination as it was.
    tmp.write("dst.bin", "keep");
    ASSERT_EQ(0, mkdir(tmp.file("folder").c_str(), 0755));
    ASSERT_EQ(0, mkfifo(tmp.file("pipe").c_str(), 0644));
    for (const string &source : {tmp.file("folder"), tmp.file("pipe"), string("/dev/zero")}) {
        EXPECT_FALSE(Utils::DoCopyFile(source, tmp.file("dst.bin"), false)) << source;
        EXPECT_EQ("keep", tmp.read("dst.bin")) << source;
    }
#endif
}

#ifndef _WIN32
// What the replacement's hook saw: how often it ran and the mode it found.
int replacements_seen = 0;
mode_t replacement_mode_seen = 0;

void LookAtReplacement(const string &temp_path)
{
    struct stat st;
    replacements_seen++;
    replacement_mode_seen = stat(temp_path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}
#endif

// A rewrite must never let another user open the new content of a file that is
// closed to them: the replacement is closed to group and others from the start.
TEST_F(UtilsFileTest, ReplacementIsClosedToOthersUntilItHasTheTargetsMode)
{
    SKIP_ON_WINDOWS("permission bits given after the replacement is made");
#ifndef _WIN32
    const string path = tmp.file("index.rdb");
    const mode_t mask = umask(022);
    platform::SetReplacementCreatedHookForTesting(LookAtReplacement);
    for (mode_t mode : {0600, 0640, 0604, 0666}) {
        SCOPED_TRACE(mode);
        tmp.write("index.rdb", "old");
        ASSERT_EQ(0, chmod(path.c_str(), mode));
        replacements_seen = 0;
        EXPECT_TRUE(Utils::WriteFileBool(path, "new", 3, true, false));
        EXPECT_EQ(1, replacements_seen);
        EXPECT_EQ(0u, replacement_mode_seen & 077);
        EXPECT_EQ(mode, ModeOf(path));
        EXPECT_EQ("new", tmp.read("index.rdb"));
    }
    platform::SetReplacementCreatedHookForTesting(nullptr);
    umask(mask);
#endif
}

#ifndef _WIN32
// An access ACL in the kernel's attribute form: owner rw-, the named user
// r--, owning group r--, mask r--, others none (the ACL of a 0640 file).
string AclGivingUserRead(uint32_t uid)
{
    const uint32_t undefined = 0xFFFFFFFF;
    const struct
    {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, undefined}, {0x02, 4, uid}, {0x04, 4, undefined}, {0x10, 4, undefined},
                   {0x20, 0, undefined}};
    string acl;
    auto put = [&acl](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4); // the format's version
    for (const auto &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return acl;
}

// The attribute's value, or "<none>".
string AttributeOf(const string &path, const char *name)
{
    char value[4096];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof(value));
    return size < 0 ? "<none>" : string(value, static_cast<size_t>(size));
}

ino_t InodeOf(const string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
#endif

// A replaced file keeps its extended attributes, its ACL among them, and
// gains none that its folder would hand a new file.
TEST_F(UtilsFileTest, ReplacementKeepsExtendedAttributesAndTheAcl)
{
    SKIP_ON_WINDOWS("extended attributes and POSIX ACLs");
#ifndef _WIN32
    const char *const kAcl = "system.posix_acl_access";
    const char *const kDefaultAcl = "system.posix_acl_default";
    const string path = tmp.file("index.rdb");
    tmp.write("index.rdb", "old");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    if (setxattr(path.c_str(), "user.velmor.origin", "mod manager", 11, 0) != 0)
        GTEST_SKIP() << "the file system here keeps no user attributes: " << strerror(errno);
    const string acl = AclGivingUserRead(65534);
    const bool acls = setxattr(path.c_str(), kAcl, acl.data(), acl.size(), 0) == 0;
    const ino_t before = InodeOf(path);

    ASSERT_TRUE(Utils::WriteFileBool(path, "new", 3, true, false));
    EXPECT_EQ("new", tmp.read("index.rdb"));
    EXPECT_NE(before, InodeOf(path)); // replaced, not overwritten in place
    EXPECT_EQ("mod manager", AttributeOf(path, "user.velmor.origin"));
    EXPECT_EQ(0640u, ModeOf(path));
    if (!acls)
        GTEST_SKIP() << "the file system here keeps no POSIX ACLs; the user attribute was kept";
    EXPECT_EQ(acl, AttributeOf(path, kAcl));

    // A folder's default ACL reaches the files made in it; a target without
    // an ACL of its own stays without one.
    ASSERT_EQ(0, mkdir(tmp.file("shared").c_str(), 0755));
    ASSERT_EQ(0, setxattr(tmp.file("shared").c_str(), kDefaultAcl, acl.data(), acl.size(), 0));
    const string inside = tmp.file("shared/index.rdb");
    tmp.write("shared/index.rdb", "old");
    ASSERT_EQ(acl, AttributeOf(inside, kAcl));
    ASSERT_EQ(0, removexattr(inside.c_str(), kAcl));
    ASSERT_EQ(0, chmod(inside.c_str(), 0640));
    ASSERT_TRUE(Utils::WriteFileBool(inside, "new", 3, true, false));
    EXPECT_EQ("new", tmp.read("shared/index.rdb"));
    EXPECT_EQ("<none>", AttributeOf(inside, kAcl));
    EXPECT_EQ(0640u, ModeOf(inside));
#endif
}

// What a test puts at the name once the replacement is made: the locked file
// moved away, another file at its name.
std::string swap_at_replacement;

void SwapNameAtReplacement(const string &)
{
    if (swap_at_replacement.empty())
        return;
    std::filesystem::rename(swap_at_replacement, swap_at_replacement + ".moved");
    FILE *other = fopen(swap_at_replacement.c_str(), "wb");
    if (other) {
        fputs("another file", other);
        fclose(other);
    }
    swap_at_replacement.clear();
}

// A write bound to a lock reaches the locked file only, whole or in place;
// where the name leads to another file, or to none, at the moment of the
// write or of the swap, it writes nothing, says nothing and tells so.
TEST_F(UtilsFileTest, AWriteBoundToALockReachesOnlyTheLockedFile)
{
    enum class Change { none, hard_link, replaced, removed, replaced_at_swap };
    const struct
    {
        const char *name;
        Change change;
    } cases[] = {
        {"the locked file, replaced whole", Change::none},
        {"the locked file, written in place", Change::hard_link},
        {"another file at the name", Change::replaced},
        {"nothing at the name", Change::removed},
        {"another file at the name once the new one is made", Change::replaced_at_swap},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change == Change::replaced_at_swap && test_platform::kWindows)
            continue; // the hook is never called there
        TempDir dir;
        dir.write("index.rdb", "old");
        const string path = dir.file("index.rdb");
        if (c.change == Change::hard_link)
            std::filesystem::create_hard_link(path, dir.file("second.rdb"));
        Utils::FileLock lock;
        bool elsewhere = false;
        EXPECT_FALSE(Utils::WriteLockedFile(path, "new", 3, lock, true, &elsewhere)); // none held
        EXPECT_TRUE(elsewhere);
        ASSERT_EQ(lock.TryLock(path), Utils::FileLock::Result::taken);
        if (c.change == Change::replaced || c.change == Change::removed)
            std::filesystem::rename(path, path + ".moved");
        if (c.change == Change::replaced)
            dir.write("index.rdb", "another file");
        if (c.change == Change::replaced_at_swap)
            swap_at_replacement = path;
        platform::SetReplacementCreatedHookForTesting(SwapNameAtReplacement);
        testing::internal::CaptureStderr();
        const bool written = Utils::WriteLockedFile(path, "new", 3, lock, true, &elsewhere);
        const string err = testing::internal::GetCapturedStderr();
        platform::SetReplacementCreatedHookForTesting(nullptr);
        swap_at_replacement.clear();
        lock.Release();

        const bool locked_file_at_name = c.change == Change::none || c.change == Change::hard_link;
        EXPECT_EQ(written, locked_file_at_name);
        EXPECT_EQ(elsewhere, !locked_file_at_name);
        EXPECT_EQ(err, "");
        if (locked_file_at_name) {
            EXPECT_EQ(dir.read("index.rdb"), "new");
            if (c.change == Change::hard_link) {
                EXPECT_EQ(dir.read("second.rdb"), "new");
            }
            continue;
        }
        EXPECT_EQ(dir.read("index.rdb.moved"), "old");
        EXPECT_EQ(dir.exists("index.rdb"), c.change != Change::removed);
        if (c.change != Change::removed) {
            EXPECT_EQ(dir.read("index.rdb"), "another file");
        }
        size_t files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            files++;
        }
        EXPECT_EQ(files, c.change == Change::removed ? 1u : 2u); // no temporary left
    }
}

#ifdef _WIN32
// Byte paths in a double-byte code page, where the second byte of a character
// may have the value of '\\' (表 is 95 5C in code page 932): such a byte ends
// no folder's name. Run under a Japanese locale.
TEST(CodePage932, PathsAreSplitByCharacter)
{
    ASSERT_EQ(GetACP(), 932u) << "needs the process's code page to be 932 (LC_ALL=ja_JP.UTF-8 under Wine)";
    TempDir tmp;
    const string table = "\x95\x5C";          // 表 in code page 932
    const string table_utf8 = "\xE8\xA1\xA8"; // and in UTF-8, as the test helpers take names
    const string folder = tmp.path() + "\\" + table;
    const string index = folder + ".rdb";
    tmp.write(table_utf8 + "/inner.bin", "x");
    tmp.write(table_utf8 + ".rdb", "old");

    EXPECT_EQ(platform::NameStartOf(index), tmp.path().size() + 1);
    EXPECT_EQ(platform::NameStartOf(folder + "\\inner.bin"), folder.size() + 1);
    for (const string &spelling : {folder, folder + "\\", folder + "/"})
        EXPECT_TRUE(Utils::DirExists(spelling)) << spelling.size();
    EXPECT_FALSE(Utils::DirExists(index));
    std::vector<string> listed;
    uint32_t error = 0;
    platform::DirListing *listing = platform::OpenDirListing(folder, error);
    ASSERT_NE(listing, nullptr) << error;
    string name;
    bool is_dir = false, is_link = false;
    while (platform::ReadDirListing(listing, name, is_dir, is_link)) {
        if (name != "." && name != "..")
            listed.push_back(name);
    }
    platform::CloseDirListing(listing);
    EXPECT_EQ(listed, std::vector<string>{"inner.bin"});

    // Replaced whole, then, with a second link, overwritten in place with a copy
    // beside it: nothing of either is left, and the temporaries' names are its own.
    const string new_content = Pattern(3000);
    EXPECT_TRUE(Utils::WriteFileBool(index, new_content.data(), new_content.size(), true, false));
    EXPECT_EQ(tmp.read(table_utf8 + ".rdb"), new_content);
    std::filesystem::create_hard_link(test_platform::Utf8Path(tmp.file(table_utf8 + ".rdb")), tmp.file("linked.rdb"));
    EXPECT_TRUE(Utils::WriteFileBool(index, "new", 3, true, false));
    EXPECT_EQ(tmp.read("linked.rdb"), "new");
    EXPECT_EQ(NamesIn(tmp.path()), (std::vector<string>{"linked.rdb", table, table + ".rdb"}));

    string target, temp;
    ASSERT_EQ(platform::GetWriteRoute(index, target), platform::WriteRoute::update);
    FILE *file = platform::CreateReplacementFile(target, temp);
    ASSERT_NE(file, nullptr) << strerror(errno);
    fclose(file);
    EXPECT_TRUE(platform::IsReplacementFileName(target, temp.substr(platform::NameStartOf(temp))));
    EXPECT_FALSE(platform::IsReplacementFileName(target, "other.rdb.tmp1_2"));
    EXPECT_TRUE(Utils::RemoveFile(temp));

    // Folders made for a write: one named a表b, and no stray one named by what
    // comes before the second byte of 表.
    const string deep = tmp.path() + "\\new\\a" + table + "b\\x.bin";
    EXPECT_TRUE(Utils::WriteFileBool(deep, "x", 1, true, true));
    EXPECT_EQ(NamesIn(tmp.path() + "\\new"), std::vector<string>{"a" + table + "b"});
    EXPECT_EQ(tmp.read("new/a" + table_utf8 + "b/x.bin"), "x");
}
#endif

} // namespace
