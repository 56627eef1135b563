/*
 * Checks the file helpers that take 16-bit paths: WriteFileBool, WriteFileST, CreatePath and
 * fopen_create_path. Each test gets its own temporary folder from the WidePathTest fixture, which
 * widens the folder's ASCII path and appends a UTF-16 name. The tests cover names outside the code
 * page, lone surrogates, folder creation with mixed separators and skipped parts, and the exact
 * error text printed to stderr. Others use size caps, bind mounts, held files and an injected
 * overwrite failure to check that a failed write keeps the old content and leaves no temporary
 * file. Platform-only cases skip themselves on the other platform.
 */
#include "UtilsWide.h"
#include "UtilsEncoding.h"

#include "BindMount.h"
#include "ChildRun.h"
#include "HeldFile.h"
#include "TempDir.h"
#include "FileOverwrite.h"
#include "TestPlatform.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The count WriteFileST returns when the file cannot be opened, as
// OpenFailureIsReportedOnceWithThePath expects.
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

// gtest builds a new fixture for each test, so every test has its own empty dir and fs::is_empty
// checks see only what that test made.
class WidePathTest : public testing::Test
{
protected:
    // A 16-bit path below the temporary folder (the folder's own name is ASCII).
    std::u16string Wide(const std::u16string &relative) const
    {
        std::u16string base;
        // Widens byte by byte, which is correct only because the folder path is ASCII. Going
        // through unsigned char keeps a high byte such as 0xC3 as 0x00C3 instead of sign-extending
        // it to 0xFFC3.
        for (char c : dir.path())
            base += static_cast<char16_t>(static_cast<unsigned char>(c));
        return base + u"/" + relative;
    }
    // The relative name is UTF-8 and goes through Utf8Path, so non-ASCII folder names are looked
    // up correctly.
    bool IsFolder(const std::string &relative) const { return fs::is_directory(test_platform::Utf8Path(dir.file(relative))); }

    TempDir dir;
};

TEST_F(WidePathTest, WritesFoldersAndFilesWithNamesOutsideTheCodePage)
{
    // Cyrillic, Japanese and a character beyond the 16-bit range (a surrogate pair).
    const std::u16string name = u"Данные/データ/\U0001F600 файл.bin";
    const char payload[] = "content";
    // The length is 7, leaving out the array's trailing NUL. The folders Данные and データ do not
    // exist yet, so this relies on the last argument being true; with it false the open fails, as
    // OpenFailureIsReportedOnceWithThePath shows.
    EXPECT_TRUE(Utils::WriteFileBool(Wide(name), payload, 7, true, true));

    // The same name in UTF-8: the four escaped bytes are the form of the code point that the
    // 16-bit literal spells as a surrogate pair.
    const std::string utf8 = "Данные/データ/\xF0\x9F\x98\x80 файл.bin";
    ASSERT_TRUE(fs::is_regular_file(test_platform::Utf8Path(dir.file(utf8))));
    EXPECT_EQ(dir.read(utf8), "content");
}

TEST_F(WidePathTest, CreatePathMakesEveryFolderButSkippedOnes)
{
    SKIP_ON_WINDOWS("a folder named \"D:\" stands for a drive; CreatePathOnADrive covers Windows");
    // Created in advance, as a drive root would already exist. No case below expects CreatePath to
    // make D: itself.
    fs::create_directory(dir.file("D:")); // stands for a drive, which is never made
    struct Case
    {
        std::u16string path;
        bool create_last;
        std::vector<std::string> folders;
        std::string not_made;
    };
    // The first two cases share a path and their order matters: the first checks that x.bin is not
    // made, then the second makes it as a folder. In "a//b/" the empty parts are skipped and the
    // trailing separator leaves an empty last part, so a/b is made even with create_last false. A
    // %APPDATA% part is not created.
    const Case cases[] = {
        {u"D:/data/out/x.bin", false, {"D:/data", "D:/data/out"}, "D:/data/out/x.bin"},
        {u"D:/data/out/x.bin", true, {"D:/data/out/x.bin"}, ""},
        {u"D:\\mixed/sep\\x.bin", false, {"D:/mixed", "D:/mixed/sep"}, "D:/mixed/sep/x.bin"},
        {u"%APPDATA%/f.txt", false, {}, "%APPDATA%"},
        {u"a//b/", false, {"a", "a/b"}, ""},
    };
    for (const Case &c : cases) {
        // Names the failing case in the message, since the cases share one loop.
        EXPECT_TRUE(Utils::CreatePath(Wide(c.path), c.create_last)) << Utils::Ucs2ToUtf8(c.path);
        for (const std::string &folder : c.folders)
            EXPECT_TRUE(IsFolder(folder)) << folder;
        if (!c.not_made.empty()) {
            EXPECT_FALSE(fs::exists(test_platform::Utf8Path(dir.file(c.not_made)))) << c.not_made;
        }
    }
}

TEST_F(WidePathTest, CreatePathOnADrive)
{
    SKIP_UNLESS_WINDOWS("drive letters");
    // The temporary folder's path begins with its drive, which is passed over.
    EXPECT_TRUE(Utils::CreatePath(Wide(u"Данные/out/x.bin"), false));
    // With create_last false, every folder before the last part is made but the last part is not.
    EXPECT_TRUE(fs::is_directory(test_platform::Utf8Path(dir.file("Данные/out"))));
    EXPECT_FALSE(fs::exists(test_platform::Utf8Path(dir.file("Данные/out/x.bin"))));
    // Backslash and slash both split parts, and with create_last true, x.bin itself becomes a
    // folder.
    EXPECT_TRUE(Utils::CreatePath(Wide(u"Данные\\mixed/x.bin"), true));
    EXPECT_TRUE(fs::is_directory(test_platform::Utf8Path(dir.file("Данные/mixed/x.bin"))));
}

TEST_F(WidePathTest, CreatePathStopsAtAFolderThatCannotBeMade)
{
    // A regular file stands where a folder is needed, so creating file/sub cannot succeed and
    // CreatePath must report false.
    dir.write("file", "x");
    EXPECT_FALSE(Utils::CreatePath(Wide(u"file/sub/x"), false));
}

TEST_F(WidePathTest, WriteOfZeroBytesCreatesOrEmptiesTheFile)
{
    dir.write("old.bin", "old content");
    // A null buffer with length 0 is accepted. The return value 0 is the byte count, not the
    // failure value kAllOnes, and the existing file is emptied.
    EXPECT_EQ(Utils::WriteFileST(Wide(u"old.bin"), nullptr, 0, true, false), 0u);
    EXPECT_EQ(dir.read("old.bin"), "");
    EXPECT_EQ(Utils::WriteFileST(Wide(u"новый.bin"), nullptr, 0, true, false), 0u);
    EXPECT_TRUE(fs::is_regular_file(test_platform::Utf8Path(dir.file("новый.bin"))));
}

TEST_F(WidePathTest, OpenFailureIsReportedOnceWithThePath)
{
    const std::u16string path = Wide(u"нет/файл.bin");
    // The message prints the name through the system code page; only the folder part is plain
    // ASCII.
    const std::string shown = dir.path() + test_platform::InSystemCodePage(u"/нет/файл.bin");
    const std::string message = "Cannot open for overwrite/create, the file \"" + shown +
                                "\"\nError given by the system: " + strerror(ENOENT) + "\n";

    testing::internal::CaptureStderr();
    // нет is missing and folder creation is off, so the open fails with ENOENT.
    EXPECT_EQ(Utils::WriteFileST(path, "x", 1, true, false), kAllOnes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);

    testing::internal::CaptureStderr();
    // Comparing the whole capture proves the message is printed exactly once, not once per layer.
    EXPECT_FALSE(Utils::WriteFileBool(path, "x", 1, true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);

    testing::internal::CaptureStderr();
    // With the fourth argument false, the failure is silent. The check below shows no folder was
    // made as a side effect.
    EXPECT_FALSE(Utils::WriteFileBool(path, "x", 1, false, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(test_platform::Utf8Path(dir.file("нет"))));
}

TEST_F(WidePathTest, LoneSurrogateIsRefused)
{
    SKIP_ON_WINDOWS("names are bytes on POSIX: a lone surrogate has no UTF-8 form (Windows takes it)");
    std::u16string path = Wide(u"bad");
    path += char16_t(0xD800);
    path += u".bin";
    testing::internal::CaptureStderr();
    // On POSIX the name has no UTF-8 form, so the write is refused before anything reaches the
    // disk.
    EXPECT_FALSE(Utils::WriteFileBool(path, "x", 1, true, true));
    std::string printed = testing::internal::GetCapturedStderr();
    std::u16string shown = u"bad";
    shown += char16_t(0xD800);
    shown += u".bin";
    // The printed name must still contain the surrogate as the code page conversion renders it.
    EXPECT_NE(printed.find(test_platform::InSystemCodePage(shown)), std::string::npos) << printed;
    // Empty means neither the target nor any temporary file was created.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    std::u16string folder = Wide(u"x");
    folder += char16_t(0xDC00);
    EXPECT_FALSE(Utils::CreatePath(folder, true));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(WidePathTest, LoneSurrogateGoesToTheSystemUnchanged)
{
    SKIP_UNLESS_WINDOWS("Windows file systems take names with lone surrogates");
    if (test_platform::RunningUnderWine())
        GTEST_SKIP() << "Wine keeps its files under UTF-8 names, which a lone surrogate has none of";
#ifdef _WIN32
    std::u16string path = Wide(u"odd");
    path += char16_t(0xD800);
    path += u".bin";
    EXPECT_TRUE(Utils::WriteFileBool(path, "x", 1, true, true));
    // A name with a lone surrogate can only be opened by its UTF-16 units; the cast relies on
    // wchar_t being 16 bits on Windows.
    FILE *file = _wfopen(reinterpret_cast<const wchar_t *>(path.c_str()), L"rb");
    ASSERT_NE(file, nullptr);
    char byte = 0;
    EXPECT_EQ(fread(&byte, 1, 1, file), 1u);
    fclose(file);
    EXPECT_EQ(byte, 'x');

    std::u16string folder = Wide(u"x");
    folder += char16_t(0xDC00);
    EXPECT_TRUE(Utils::CreatePath(folder + u"/inner", true));
    // The fs::path is built unit by unit from the same UTF-16 text, so the surrogate reaches the
    // check unchanged.
    EXPECT_TRUE(fs::is_directory(fs::path(std::wstring(folder.begin(), folder.end()) + L"/inner")));
#endif
}

TEST_F(WidePathTest, OpenCreatePathUsesTheGivenMode)
{
    // Folder ä does not exist yet; opening with "wb" must create it first.
    FILE *file = Utils::fopen_create_path(Wide(u"ä/ö.txt"), "wb");
    ASSERT_NE(file, nullptr);
    fputs("hi", file);
    fclose(file);
    file = Utils::fopen_create_path(Wide(u"ä/ö.txt"), "rb");
    ASSERT_NE(file, nullptr);
    // The zeroed fourth byte ends the two bytes read, so EXPECT_STREQ can compare them.
    char buffer[4] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof(buffer), file), 2u);
    fclose(file);
    EXPECT_STREQ(buffer, "hi");
    // The folder exists now, but opening a missing file for reading still yields nullptr.
    EXPECT_EQ(Utils::fopen_create_path(Wide(u"ä/missing.txt"), "rb"), nullptr);
}

// A write that fails midway (here: past the file size limit) leaves the old file whole.
TEST_F(WidePathTest, FailedWriteKeepsOldFile)
{
    SKIP_ON_WINDOWS("a cap on the size of written files (RLIMIT_FSIZE) makes the write fail midway");
#ifndef _WIN32
    const std::string old_content = "old index content";
    dir.write("индекс.rdb", old_content);
    // 64 KiB, far beyond the 4096-byte cap set below, so the write fails partway.
    const std::string big(64 * 1024, 'x');

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the cap fail with EFBIG instead of ending the process.
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, so the saved limits can be put back.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    testing::internal::CaptureStderr();
    const bool result = Utils::WriteFileBool(Wide(u"индекс.rdb"), big.data(), big.size(), true, false);
    const std::string messages = testing::internal::GetCapturedStderr();

    // Restored right after the call so that dir.read and later tests are not capped.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(result);
    EXPECT_EQ(messages, "Cannot open for overwrite/create, the file \"" + dir.file("индекс.rdb") +
                            "\"\nError given by the system: " + strerror(EFBIG) + "\n");
    EXPECT_EQ(dir.read("индекс.rdb"), old_content);
    // A count of one entry means the temporary file used for the replacement was removed.
    size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "the temporary file was left behind";
#endif
}

// Names that IsWineReplaceFileLeftover accepts are not counted.
size_t CountEntries(const std::string &folder)
{
    size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(test_platform::Utf8Path(folder))) {
        if (!IsWineReplaceFileLeftover(entry.path().filename().string()))
            ++entries;
    }
    return entries;
}

// Builds the exact two-line text the writers print for a failed open or write.
std::string WriteFailure(const std::string &shown, int error)
{
    return "Cannot open for overwrite/create, the file \"" + shown + "\"\nError given by the system: " +
           strerror(error) + "\n";
}

// A replacement the system refuses (on Windows: the target is held open without
// sharing) fails the write and leaves the old file whole, with no temporary file.
// On Linux the refusal is a file mounted over itself (EBUSY): the file itself can
// still be written, so it is overwritten in place, or left whole when that fails.
TEST_F(WidePathTest, RefusedReplacementKeepsOldFile)
{
    const std::string old_content = "old index content";
    dir.write("индекс.rdb", old_content);
    const std::string big(64 * 1024, 'x');

    if (!test_platform::kWindows) {
        // The file is mounted over itself, so renaming over it fails with EBUSY. Where mounting is
        // not allowed the test is skipped.
        BindMount mount(dir.file("индекс.rdb"));
        if (!mount.mounted())
            GTEST_SKIP() << mount.why_not();
        // The replacement is refused, but the write still succeeds by rewriting the mounted file
        // in place.
        EXPECT_TRUE(Utils::WriteFileBool(Wide(u"индекс.rdb"), big.data(), big.size(), true, false));
        EXPECT_EQ(dir.read("индекс.rdb"), big);
        EXPECT_EQ(CountEntries(dir.path()), 1u) << "a temporary file was left behind";

        // The overwrite fails midway: the old content is put back.
        dir.write("индекс.rdb", old_content);
        // Arms a failure of the in-place overwrite. The EIO message and the restored old content
        // below show the rollback path.
        file_write::SetOverwriteFailureForTesting(1000);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Utils::WriteFileBool(Wide(u"индекс.rdb"), big.data(), big.size(), true, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), WriteFailure(dir.file("индекс.rdb"), EIO));
        EXPECT_EQ(dir.read("индекс.rdb"), old_content);
        EXPECT_EQ(CountEntries(dir.path()), 1u) << "a temporary file was left behind";

        // A cap on file sizes that the short new content passes but a copy of the
        // long old one does not: refused before the file is touched.
        dir.write("индекс.rdb", big);
        // The cap lives only in the child process, so this process is never limited. The 5-byte
        // new content fits under 32 KiB but a copy of the 64 KiB old content does not.
        ChildSetup capped;
        capped.file_size_limit = 32 * 1024;
        ChildResult run = RunInChild(
            [&] {
                return Utils::WriteFileBool(Wide(u"индекс.rdb"), "short", 5, true, false) ? "true" : "false";
            },
            capped);
        ASSERT_TRUE(run.ran) << run.why_not;
        EXPECT_EQ(run.report, "false");
        EXPECT_EQ(run.err, WriteFailure(dir.file("индекс.rdb"), EFBIG));
        EXPECT_EQ(dir.read("индекс.rdb"), big);
        EXPECT_EQ(CountEntries(dir.path()), 1u) << "a temporary file was left behind";
        // Ends the Linux run here, so the held-file part below runs only on Windows.
        return;
    }

    // The file is held open without sharing, so the replacement fails with EACCES.
    HeldFile hold(dir.file("индекс.rdb"));
    ASSERT_TRUE(hold.held());
    testing::internal::CaptureStderr();
    const bool result = Utils::WriteFileBool(Wide(u"индекс.rdb"), big.data(), big.size(), true, false);
    const std::string messages = testing::internal::GetCapturedStderr();
    // Released before the checks, since dir.read and the second write need the file free.
    hold.Release();

    EXPECT_FALSE(result);
    EXPECT_EQ(messages, WriteFailure(test_platform::InSystemCodePage(Wide(u"индекс.rdb")), EACCES));
    EXPECT_EQ(dir.read("индекс.rdb"), old_content);
    EXPECT_EQ(CountEntries(dir.path()), 1u) << "the temporary file was left behind";
    // Once the file is free again the same write goes through.
    EXPECT_TRUE(Utils::WriteFileBool(Wide(u"индекс.rdb"), big.data(), big.size(), true, false));
    EXPECT_EQ(dir.read("индекс.rdb"), big);
}

// A 3000-byte write fits the stream's buffer and fails only when it is flushed
// past a cap of 1024 bytes: the old file stays and the temporary goes.
TEST_F(WidePathTest, WriteThatFailsAtTheFlushKeepsOldFile)
{
    const std::string old_content = "old index content";
    dir.write("индекс.rdb", old_content);
    const std::string data(3000, 'd');
    ChildSetup capped;
    capped.file_size_limit = 1024;
    ChildResult run = RunInChild(
        [&] {
            // Within the child, the first call has reporting off and returns 0 for the failed
            // flush, not kAllOnes. Only the second call's single EFBIG message is expected in
            // run.err.
            const uint64_t count = Utils::WriteFileST(Wide(u"индекс.rdb"), data.data(), data.size(), false, false);
            const bool result = Utils::WriteFileBool(Wide(u"индекс.rdb"), data.data(), data.size(), true, false);
            return std::to_string(count) + (result ? " true" : " false");
        },
        capped);
    if (!run.ran)
        GTEST_SKIP() << run.why_not;
    EXPECT_EQ(run.report, "0 false");
    EXPECT_EQ(run.err, WriteFailure(dir.file("индекс.rdb"), EFBIG));
    EXPECT_EQ(dir.read("индекс.rdb"), old_content);
    EXPECT_EQ(CountEntries(dir.path()), 1u) << "the temporary file was left behind";
}

// A file shared by hard links is overwritten in place, so both links see the new
// content; when that fails both keep the old one.
TEST_F(WidePathTest, HardLinkedFileIsRewrittenWholeOrNotAtAll)
{
    dir.write("индекс.rdb", "old content");
    // Both names share one file, so a replacement with a new file would detach ссылка.rdb; only an
    // in-place rewrite reaches it.
    fs::create_hard_link(test_platform::Utf8Path(dir.file("индекс.rdb")),
                         test_platform::Utf8Path(dir.file("ссылка.rdb")));
    // Arms a failure of the overwrite; the second write below goes through, as the test expects.
    file_write::SetOverwriteFailureForTesting(2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::WriteFileBool(Wide(u"индекс.rdb"), "new content", 11, true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              WriteFailure(test_platform::InSystemCodePage(Wide(u"индекс.rdb")), EIO));
    EXPECT_EQ(dir.read("ссылка.rdb"), "old content");

    EXPECT_TRUE(Utils::WriteFileBool(Wide(u"индекс.rdb"), "new content", 11, true, false));
    EXPECT_EQ(dir.read("ссылка.rdb"), "new content");
    // Two entries are the two links: no backup copy stays after success.
    EXPECT_EQ(CountEntries(dir.path()), 2u) << "a copy of the old content was left behind";
}

// A name whose helper files' full names would pass the limit on one name (255
// bytes here, 255 UTF-16 units on Windows) is still replaced whole, or rewritten
// in place when hard-linked, and nothing stays behind.
TEST_F(WidePathTest, NamesNearTheLengthLimit)
{
    // 253 units: three-byte characters here, plain letters on Windows.
    std::u16string name;
    std::string utf8;
    // 83 three-unit pieces plus ".rdb" make 253: 83×3 = 249 bytes of 索 in UTF-8, or 249 letters on
    // Windows, plus 4. Any helper file named with a few more characters than this name would pass
    // 255.
    for (int i = 0; i < 83; i++) {
        name += test_platform::kWindows ? u"aaa" : u"索";
        utf8 += test_platform::kWindows ? "aaa" : "索";
    }
    name += u".rdb";
    utf8 += ".rdb";
    dir.write(utf8, "old");
    if (!fs::exists(test_platform::Utf8Path(dir.file(utf8))))
        GTEST_SKIP() << "this system takes no path this long";
    const std::string data(3000, 'n');
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard-linked" : "replaced");
        // Resets the content for each pass. The link is made only on the second pass and kept
        // afterwards.
        dir.write(utf8, "old");
        if (linked)
            fs::create_hard_link(test_platform::Utf8Path(dir.file(utf8)),
                                 test_platform::Utf8Path(dir.file("ссылка.rdb")));
#ifndef _WIN32
        struct stat before;
        ASSERT_EQ(stat(dir.file(utf8).c_str(), &before), 0);
#endif
        EXPECT_TRUE(Utils::WriteFileBool(Wide(name), data.data(), data.size(), true, false));
        EXPECT_EQ(dir.read(utf8), data);
        EXPECT_EQ(CountEntries(dir.path()), linked ? 2u : 1u) << "a helper file was left behind";
#ifndef _WIN32
        // Replaced by a new file as any other name would be, or kept as it was.
        struct stat after;
        ASSERT_EQ(stat(dir.file(utf8).c_str(), &after), 0);
        // The inode changes when the file is replaced and stays the same when it is rewritten in
        // place for the hard link.
        EXPECT_EQ(before.st_ino == after.st_ino, linked);
#endif
    }
}

TEST_F(WidePathTest, ReplacementKeepsModeAndLinks)
{
    SKIP_ON_WINDOWS("permission bits and symbolic links");
#ifndef _WIN32
    dir.write("режим.bin", "old");
    ASSERT_EQ(chmod(dir.file("режим.bin").c_str(), 0640), 0);
    ASSERT_TRUE(Utils::WriteFileBool(Wide(u"режим.bin"), "new", 3, true, false));
    EXPECT_EQ(dir.read("режим.bin"), "new");
    struct stat st;
    ASSERT_EQ(stat(dir.file("режим.bin").c_str(), &st), 0);
    // The 07777 mask also covers the setuid, setgid and sticky bits, so the replacement must copy
    // the mode exactly.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link: the link stays, the file it names gets the data.
    dir.write("цель.bin", "old");
    ASSERT_EQ(symlink(dir.file("цель.bin").c_str(), dir.file("ссылка.bin").c_str()), 0);
    // Writing through the link must neither replace the link with a regular file nor leave the
    // target untouched.
    ASSERT_TRUE(Utils::WriteFileBool(Wide(u"ссылка.bin"), "via link", 8, true, false));
    EXPECT_TRUE(fs::is_symlink(dir.file("ссылка.bin")));
    EXPECT_EQ(dir.read("цель.bin"), "via link");
#endif
}

} // namespace
