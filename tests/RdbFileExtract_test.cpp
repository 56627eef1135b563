// Extraction: raw and chunked data records, damaged records, and the names
// of extracted files.
#include "RdbFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ArchiveBuilder.h"
#include "ChildRun.h"
#include "MemoryStream.h"
#include "RdbProbe.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "platform.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kG1m = 0x563BDEF1;

std::string Pattern(size_t size, uint32_t seed = 1)
{
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        // Half-compressible: runs of repeated bytes with noise.
        out[i] = static_cast<char>((i / 7) % 3 == 0 ? (x >> 16) : 'a' + (i % 5));
    }
    return out;
}

std::string StreamText(MemoryStream &stream)
{
    const uint8_t *mem = stream.GetMemory(false);
    return mem ? std::string(reinterpret_cast<const char *>(mem), stream.GetSize()) : std::string();
}

class Extraction : public testing::Test
{
protected:
    // Loads what the builder lays out; the object lives until the test ends.
    RdbProbe &Load(const ArchiveBuilder &b)
    {
        std::string rdb_path = b.Write(dir.path());
        rdb.reset(new RdbProbe(rdb_path));
        EXPECT_TRUE(rdb->LoadFromFile(rdb_path, true));
        return *rdb;
    }

    // Extracts entry idx into memory; *ok receives the result.
    std::string Extract(size_t idx, bool *ok)
    {
        MemoryStream out;
        *ok = rdb->ExtractFile(idx, &out, false);
        return StreamText(out);
    }

    TempDir dir;
    std::unique_ptr<RdbProbe> rdb;
};

TEST_F(Extraction, EveryContainerKindRawAndChunked)
{
    ArchiveBuilder b;
    const std::string big = Pattern(0x4000 * 3 + 123);
    b.Add(1, kG1m, "plain raw");
    b.Add(2, kG1m, big, true);
    b.Add(3, kG1m, big, false, 3);
    b.Add(4, kG1m, Pattern(5000, 2), true, 2, 5);
    b.Add(5, kG1m, Pattern(70000, 3), true, -1, 9).chunk_size = 1000; // any chunk size inflates
    b.AddExternal(6, kG1m, "external raw");
    b.AddExternal(7, kG1m, big, true);
    auto &extras = b.Add(8, kG1m, "after extras", true);
    extras.record_extra = {1, 2, 3, 4, 5, 6, 7};
    extras.index_extra = {9};
    Load(b);

    for (size_t i = 0; i < b.entries().size(); i++) {
        bool ok = false;
        EXPECT_EQ(Extract(i, &ok), b.entries()[i].data) << "entry " << i;
        EXPECT_TRUE(ok) << "entry " << i;
    }
    // Out of range: false, no message.
    MemoryStream out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(b.entries().size(), &out, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Extraction, ChunkRunEdges)
{
    const std::string a = Pattern(3000, 4), c = Pattern(2000, 5);
    ArchiveBuilder b;
    // 0: raw, size 0: an empty output, true.
    b.Add(1, kG1m, "");
    // 1: compressed, size 0: false, nothing read.
    b.Add(2, kG1m, "", true);
    // 2: chunks inflate to exactly n and the closing zero is missing: never read.
    b.Add(3, kG1m, a, true).stored = ArchiveBuilder::Chunk(a.substr(0, 1000)) + ArchiveBuilder::Chunk(a.substr(1000));
    // 3: chunks inflate to less than n: the closing zero is read, false.
    b.Add(4, kG1m, a, true).uncompressed_size = a.size() + 1;
    // 4: the last chunk passes n: all of it is written.
    b.Add(5, kG1m, a + c, true).stored = ArchiveBuilder::Chunk(a) + ArchiveBuilder::Chunk(c);
    b.entries().back().uncompressed_size = a.size() + 1;
    // 5: a chunk that inflates to nothing adds nothing.
    b.Add(6, kG1m, a, true).stored = ArchiveBuilder::Chunk("") + ArchiveBuilder::Chunk(a) + std::string(4, '\0');
    // 6: a chunk that needs more room than n offers.
    b.Add(7, kG1m, a, true).uncompressed_size = a.size() - 1;
    Load(b);

    struct Expect
    {
        bool ok;
        std::string data;
    };
    const Expect expected[] = {{true, ""}, {false, ""}, {true, a}, {false, a}, {true, a + c}, {true, a}, {false, ""}};
    for (size_t i = 0; i < 7; i++) {
        bool ok = !expected[i].ok;
        std::string got = Extract(i, &ok);
        EXPECT_EQ(ok, expected[i].ok) << "entry " << i;
        EXPECT_EQ(got, expected[i].data) << "entry " << i;
    }
}

TEST_F(Extraction, DamagedRecordsFailWithoutReadingOutside)
{
    const std::string a = Pattern(3000, 6);
    std::string corrupt = ArchiveBuilder::ChunkRun(a);
    corrupt[20] ^= 0x55;
    ArchiveBuilder b;
    b.Add(1, kG1m, a).uncompressed_size = 1ull << 40;                      // raw larger than the container
    b.Add(2, kG1m, a, true).uncompressed_size = 1ull << 40;                // 1 TiB claimed, small chunks
    b.Add(3, kG1m, a, true).stored = std::string("\xF0\xFF\xFF\x7F", 4);    // chunk length past the end
    b.Add(4, kG1m, a, true).stored = corrupt;                              // damaged deflate data
    b.Add(5, kG1m, a).address = "ffffff@10";                                // record beyond the container
    b.Add(7, kG1m, a, true).uncompressed_size = 5ull << 32;                 // 20 GiB claimed
    b.Add(6, kG1m, a).stored = std::string(2, 'x');                         // data cut short by the end
    Load(b);

    for (size_t i = 0; i < b.entries().size(); i++) {
        bool ok = true;
        Extract(i, &ok);
        EXPECT_FALSE(ok) << "entry " << i;
    }
}

TEST_F(Extraction, DataRecordSizesThatContradictEachOther)
{
    // payload_size above record_size, and one that leaves the data inside the header.
    for (char payload_size : {'\x7F', '\x0A'}) {
        ArchiveBuilder b;
        b.Add(1, kG1m, "data");
        std::string rdb_path = b.Write(dir.path());
        std::string bin = dir.read("test.rdb.bin");
        bin[0x10] = payload_size;
        dir.write("test.rdb.bin", bin);
        RdbProbe fresh(rdb_path);
        ASSERT_TRUE(fresh.LoadFromFile(rdb_path, true));
        MemoryStream out;
        EXPECT_FALSE(fresh.ExtractFile(0, &out, false));
    }
}

TEST_F(Extraction, MissingExternalFile)
{
    ArchiveBuilder b;
    b.AddExternal(0xAB, kG1m, "gone");
    Load(b);
    std::filesystem::remove(dir.file("data/0x000000ab.file"));

    MemoryStream out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(0, &out, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(0, &out, false));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("data/0x000000ab.file"), std::string::npos);
}

TEST_F(Extraction, ExternalFileBesideARelativeIndexPath)
{
    ArchiveBuilder b;
    b.AddExternal(0x1, kG1m, "next to me");
    std::string rdb_path = b.Write(dir.path());
    // An index path without a folder looks for "./data/...".
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    RdbProbe local("test.rdb");
    bool loaded = local.LoadFromFile("test.rdb", true);
    MemoryStream out;
    bool ok = local.ExtractFile(0, &out, false);
    std::filesystem::current_path(old_cwd);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StreamText(out), "next to me");
}

TEST_F(Extraction, NamesOfExtractedFiles)
{
    ArchiveBuilder b;
    b.Add(0x10, kG1m, "named");         // 0: 'body'
    b.Add(0x11, kG1m, "upper ext");     // 1: 'body.G1M'
    b.Add(0x12, kG1m, "no name");       // 2
    b.Add(0x13, 0x12345678, "untyped"); // 3: unknown type, 'plain'
    b.Add(0x14, kG1m, "climbs");        // 4: '../evil'
    b.Add(0x15, kG1m, "drive");         // 5: 'C:evil'
    b.Add(0x16, kG1m, "absolute");      // 6: '/abs'
    b.Add(0x17, kG1m, "backslash");     // 7: 'a\..\b'
    b.Add(0x18, kG1m, "subfolder");     // 8: 'sub/inner'
    b.Add(0x19, kG1m, "dots");          // 9: '..x' (not a '..' component)
    b.Add(0x1a, kG1m, "inner backslash"); // 10: 'x\y'
    b.AddNameTable(0x99, {{0x10, "body"}, {0x11, "body.G1M"}, {0x13, "plain"}, {0x14, "../evil"},
                          {0x15, "C:evil"}, {0x16, "/abs"}, {0x17, "a\\..\\b"}, {0x18, "sub/inner"},
                          {0x19, "..x"}, {0x1a, "x\\y"}});
    Load(b);

    const std::string out = dir.path() + "/out/";
    const std::pair<size_t, std::string> cases[] = {
        {0, "out/body.g1m"},       {1, "out/body.G1M"},       {2, "out/0x00000012.g1m"},
        {3, "out/plain"},          {4, "out/0x00000014.g1m"}, {5, "out/0x00000015.g1m"},
        {6, "out/0x00000016.g1m"}, {7, "out/0x00000017.g1m"}, {8, "out/sub/inner.g1m"},
        {9, "out/..x.g1m"},        {10, "out/x/y.g1m"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(rdb->ExtractFile(c.first, out, false)) << c.second;
        EXPECT_EQ(dir.read(c.second), b.entries()[c.first].data) << c.second;
    }
    EXPECT_FALSE(dir.exists("evil"));
    EXPECT_FALSE(dir.exists("evil.g1m"));

    // A folder written with '\\' behaves like one written with '/', on every
    // platform: the file goes into it, never beside it under a name with '\\'.
    const std::pair<std::string, std::string> backslash_folders[] = {
        {"win\\", "win/body.g1m"}, {"a\\b\\", "a/b/body.g1m"}, {"c\\d/", "c/d/body.g1m"}};
    for (const auto &c : backslash_folders) {
        EXPECT_TRUE(rdb->ExtractFile(0, dir.path() + "/" + c.first, false)) << c.first;
        EXPECT_EQ(dir.read(c.second), "named") << c.first;
    }
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();

    // A target that names a file is used as it is.
    EXPECT_TRUE(rdb->ExtractFile(0, dir.path() + "/x.bin", false));
    EXPECT_EQ(dir.read("x.bin"), "named");
    EXPECT_FALSE(rdb->ExtractFile(99, dir.path() + "/never.bin", false));
    EXPECT_FALSE(dir.exists("never.bin"));
}

TEST_F(Extraction, StoredNamesNeverOverwriteTheArchiveItself)
{
    // Entries of a type without extension, named after the archive's own
    // files: extracted into the index's folder they would empty them.
    constexpr uint32_t kUntyped = 0x12345678;
    ArchiveBuilder b;
    b.Add(0x10, kUntyped, "index");
    b.Add(0x11, kUntyped, "container");
    b.Add(0x12, kUntyped, "named after the write container");
    b.AddExternal(0x13, kUntyped, "external");
    b.Add(0x14, kUntyped, "ordinary");
    b.Add(0x15, kUntyped, "external, other spelling");
    b.Add(0x16, kUntyped, "beside the external files");
    b.AddNameTable(0x99, {{0x10, "test.rdb"},
                          {0x11, "test.rdb.bin"},
                          {0x12, "test.rdb.bin_9"},
                          {0x13, "data/0x00000013.file"},
                          {0x14, "ordinary"},
                          {0x15, "./data/0x00000013.file"},
                          {0x16, "data/other.file"}});
    Load(b);
    dir.write("data/other.file", "an earlier extraction into the data folder");
    dir.write("ordinary", "an earlier extraction");
    // Not named by this index, but records of an earlier run may lie there.
    dir.write("test.rdb.bin_9", "records of an earlier run");

    const std::string index_folder = dir.path() + "/";
    const std::vector<std::string> archive_files = {"test.rdb", "test.rdb.bin", "test.rdb.bin_9",
                                                    "data/0x00000013.file"};
    std::vector<std::string> before;
    for (const std::string &name : archive_files)
        before.push_back(dir.read(name));

    const size_t refused[] = {0, 1, 2, 3, 5};
    for (size_t idx : refused) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rdb->ExtractFile(idx, index_folder, false)) << idx;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("one of the archive's own files"), std::string::npos)
            << idx;
    }
    // A target that names an archive file directly is refused as well.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(4, dir.file("test.rdb.bin"), true));
    testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < archive_files.size(); i++)
        EXPECT_EQ(dir.read(archive_files[i]), before[i]) << archive_files[i];

    // Any other existing file is overwritten as before.
    EXPECT_TRUE(rdb->ExtractFile(4, index_folder, false));
    EXPECT_EQ(dir.read("ordinary"), "ordinary");
    EXPECT_TRUE(rdb->ExtractFile(6, index_folder, false));
    EXPECT_EQ(dir.read("data/other.file"), "beside the external files");
    RdbProbe reloaded(dir.file("test.rdb"));
    EXPECT_TRUE(reloaded.LoadFromFile(dir.file("test.rdb"), true));
}

TEST_F(Extraction, OutputFileThatCannotBeOpened)
{
    ArchiveBuilder b;
    b.Add(1, kG1m, "data");
    Load(b);
    dir.write("blocker", "a file where a folder should be");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(0, dir.path() + "/blocker/sub/out.bin", true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot open file"), std::string::npos);
}

// Links planted in the output folder (an archive's name table cannot make
// them, but whatever filled the folder before can): nothing is written
// through them, and the other entries are extracted as usual.
TEST_F(Extraction, PlantedLinksAreNeverWrittenThrough)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    constexpr uint32_t kUntyped = 0x12345678;
    ArchiveBuilder b;
    b.Add(0x10, kG1m, "body data");          // 0: 'Body' -> a link to outside/victim
    b.Add(0x11, kUntyped, "via folder link"); // 1: 'lnk/victim2', lnk -> outside
    b.Add(0x12, kUntyped, "dangling");       // 2: 'new' -> outside/created, missing
    b.Add(0x13, kUntyped, "deeper");         // 3: 'sub/lnk/victim2', sub/lnk -> outside
    b.Add(0x14, kUntyped, "via folder");     // 4: 'lnk/fresh'
    b.Add(0x15, kG1m, "ordinary");           // 5: 'fine'
    b.Add(0x16, kUntyped, "in a new folder"); // 6: 'made/inner'
    b.Add(0x17, kUntyped, "in a real folder"); // 7: 'sub/inner'
    b.AddNameTable(0x99, {{0x10, "Body"}, {0x11, "lnk/victim2"}, {0x12, "new"}, {0x13, "sub/lnk/victim2"},
                          {0x14, "lnk/fresh"}, {0x15, "fine"}, {0x16, "made/inner"}, {0x17, "sub/inner"}});
    Load(b);
    dir.write("outside/victim", "victim");
    dir.write("outside/victim2", "victim2");
    std::filesystem::create_directories(dir.file("out/sub"));
    ASSERT_EQ(symlink("../outside/victim", dir.file("out/Body.g1m").c_str()), 0);
    ASSERT_EQ(symlink("../outside", dir.file("out/lnk").c_str()), 0);
    ASSERT_EQ(symlink("../outside/created", dir.file("out/new").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", dir.file("out/sub/lnk").c_str()), 0);
    // The output folder itself may be a link: users point it at another disk.
    ASSERT_EQ(symlink("out", dir.file("linked_out").c_str()), 0);

    const std::pair<size_t, std::string> refused[] = {
        {0, "Body.g1m"}, {1, "lnk"}, {2, "new"}, {3, "sub/lnk"}, {4, "lnk"}};
    const std::pair<size_t, std::string> extracted[] = {
        {5, "out/fine.g1m"}, {6, "out/made/inner"}, {7, "out/sub/inner"}};
    for (const bool batch : {false, true})
    for (const std::string folder : {"out/", "linked_out/"}) {
        if (batch)
            rdb->BeginExtractBatch();
        for (const auto &c : refused) {
            SCOPED_TRACE(folder + c.second + (batch ? " in a batch" : ""));
            testing::internal::CaptureStderr();
            EXPECT_FALSE(rdb->ExtractFile(c.first, dir.file(folder), false));
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.rfind("Refusing to write \"" + dir.file(folder), 0), 0u) << err;
            EXPECT_NE(err.find("\"" + dir.file(folder + c.second) + "\" is a symbolic link.\n"), std::string::npos)
                << err;
        }
        for (const auto &c : extracted) {
            EXPECT_TRUE(rdb->ExtractFile(c.first, dir.file(folder), false)) << folder << c.second;
            EXPECT_EQ(dir.read(c.second), b.entries()[c.first].data) << folder << c.second;
            std::filesystem::remove(dir.file(c.second));
        }
        // A target that names a link is refused as well.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rdb->ExtractFile(5, dir.file(folder + "Body.g1m"), false));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("is a symbolic link"), std::string::npos);
        if (batch)
            rdb->EndExtractBatch();
    }

    EXPECT_EQ(dir.read("outside/victim"), "victim");
    EXPECT_EQ(dir.read("outside/victim2"), "victim2");
    std::vector<std::string> outside;
    for (const auto &e : std::filesystem::directory_iterator(dir.file("outside")))
        outside.push_back(e.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"victim", "victim2"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out/Body.g1m")));
#endif
}

// A batch prepares once what single extractions look up each time; it must
// refuse and write exactly what they do, and forget it all when it ends.
TEST_F(Extraction, ABatchRefusesAndWritesWhatSingleCallsDo)
{
    constexpr uint32_t kUntyped = 0x12345678;
    ArchiveBuilder b;
    b.Add(0x10, kUntyped, "index");
    b.Add(0x11, kUntyped, "container", false, 3);
    b.Add(0x12, kUntyped, "write container");
    b.AddExternal(0x13, kUntyped, "external");
    b.Add(0x14, kUntyped, "hard link");
    b.Add(0x15, kUntyped, "ordinary");
    b.Add(0x16, kG1m, "deep");
    b.AddNameTable(0x99, {{0x10, "test.rdb"},
                          {0x11, "test.rdb.bin3"},
                          {0x12, "test.rdb.bin_9"},
                          {0x13, "data/0x00000013.file"},
                          {0x14, "linked"},
                          {0x15, "ordinary"},
                          {0x16, "new/deep/body"}});
    Load(b);
    dir.write("test.rdb.bin_9", "records of an earlier run");
    // Another name for the index: writing it would change the index as well.
    std::filesystem::create_hard_link(dir.file("test.rdb"), dir.file("linked"));
    const std::vector<std::string> archive_files = {"test.rdb", "test.rdb.bin", "test.rdb.bin3", "test.rdb.bin_9",
                                                    "data/0x00000013.file"};
    std::vector<std::string> before;
    for (const std::string &name : archive_files)
        before.push_back(dir.read(name));

    const std::string index_folder = dir.path() + "/";
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "single calls");
        dir.write("ordinary", "an earlier extraction");
        std::filesystem::remove_all(dir.file("new"));
        if (batch)
            rdb->BeginExtractBatch();
        for (size_t idx : {0, 1, 2, 3, 4}) {
            testing::internal::CaptureStderr();
            EXPECT_FALSE(rdb->ExtractFile(idx, index_folder, false)) << idx;
            EXPECT_NE(testing::internal::GetCapturedStderr().find("Refusing to overwrite \"" + index_folder),
                      std::string::npos)
                << idx;
        }
        EXPECT_TRUE(rdb->ExtractFile(5, index_folder, false));
        EXPECT_EQ(dir.read("ordinary"), "ordinary");
        EXPECT_TRUE(rdb->ExtractFile(6, index_folder, false));
        EXPECT_EQ(dir.read("new/deep/body.g1m"), "deep");
        // Folders that the batch makes or opens for one file serve the next.
        EXPECT_TRUE(rdb->ExtractFile(6, dir.file("fresh/out/"), false));
        EXPECT_TRUE(rdb->ExtractFile(5, dir.file("fresh/out/"), false));
        EXPECT_EQ(dir.read("fresh/out/new/deep/body.g1m"), "deep");
        EXPECT_EQ(dir.read("fresh/out/ordinary"), "ordinary");
        if (batch)
            rdb->EndExtractBatch();
        std::filesystem::remove_all(dir.file("fresh"));
    }
    for (size_t i = 0; i < archive_files.size(); i++)
        EXPECT_EQ(dir.read(archive_files[i]), before[i]) << archive_files[i];
}

TEST_F(Extraction, AFolderSwappedForALinkBetweenBatchesIsRefused)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
#ifndef _WIN32
    ArchiveBuilder b;
    b.Add(0x10, kG1m, "first");
    b.Add(0x11, kG1m, "second");
    b.AddNameTable(0x99, {{0x10, "sub/first"}, {0x11, "sub/second"}});
    Load(b);
    const std::string out = dir.file("out/");
    rdb->BeginExtractBatch();
    EXPECT_TRUE(rdb->ExtractFile(0, out, false));
    rdb->EndExtractBatch();
    EXPECT_EQ(dir.read("out/sub/first.g1m"), "first");

    std::filesystem::remove_all(dir.file("out/sub"));
    std::filesystem::create_directories(dir.file("outside"));
    ASSERT_EQ(symlink("../outside", dir.file("out/sub").c_str()), 0);
    rdb->BeginExtractBatch();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(1, out, false));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is a symbolic link"), std::string::npos);
    rdb->EndExtractBatch();
    EXPECT_FALSE(dir.exists("outside/second.g1m"));
#endif
}

// "Extract all" over more folders than the process may have open files.
TEST_F(Extraction, ABatchOverMoreFoldersThanOpenFilesWritesThemAll)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
    ArchiveBuilder b;
    std::vector<std::pair<uint32_t, std::string>> names;
    for (uint32_t i = 0; i < 150; i++) {
        b.Add(0x1000 + i, kG1m, "data " + std::to_string(i));
        names.push_back({0x1000 + i, "d" + std::to_string(i) + "/f"});
    }
    b.AddNameTable(0x99, names);
    Load(b);

    ChildSetup setup;
    setup.open_files_limit = 64;
    ChildResult child = RunInChild(
        [&] {
            // The first failure and how many there were.
            size_t failures = 0, first = 0;
            for (int round = 0; round < 2; round++) {
                rdb->BeginExtractBatch();
                for (size_t i = 0; i < rdb->GetNumFiles(); i++) {
                    if (!rdb->ExtractFile(i, dir.file("out/"), false) && failures++ == 0)
                        first = i;
                }
                rdb->EndExtractBatch();
            }
            return failures ? std::to_string(failures) + " failed, the first entry " + std::to_string(first)
                            : std::string();
        },
        setup);
    ASSERT_TRUE(child.ran) << child.why_not;
    EXPECT_EQ(child.report, "");
    EXPECT_EQ(child.err.size(), 0u) << child.err.substr(0, 300);
    for (uint32_t i = 0; i < 150; i += 29)
        EXPECT_EQ(dir.read("out/d" + std::to_string(i) + "/f.g1m"), "data " + std::to_string(i)) << i;
}

// Hard links that whatever filled the output folder before left there: one to
// an external file of the archive is refused like one to its index; one to
// any other file gets a new file in its place, and the other name keeps its
// content.
TEST_F(Extraction, HardLinksInTheOutputFolderNeverChangeWhatTheyLinkTo)
{
    constexpr uint32_t kUntyped = 0x12345678;
    ArchiveBuilder b;
    b.AddExternal(0x200, kUntyped, "external 0x200");
    b.AddExternal(0x201, kUntyped, "external 0x201", true);
    b.Add(0x10, kUntyped, "to the external file");  // 2: 'victim_external'
    b.Add(0x11, kUntyped, "to the other external"); // 3: 'sub/victim_external'
    b.Add(0x12, kUntyped, "to an outside file");     // 4: 'victim_outside'
    b.Add(0x13, kUntyped, "to the index");           // 5: 'victim_index'
    b.AddNameTable(0x99, {{0x10, "victim_external"},
                          {0x11, "sub/victim_external"},
                          {0x12, "victim_outside"},
                          {0x13, "victim_index"}});
    Load(b);
    dir.write("outside/file", "outside content");
    const std::vector<std::string> untouched = {"data/0x00000200.file", "data/0x00000201.file", "test.rdb",
                                                "outside/file"};
    std::vector<std::string> before;
    for (const std::string &name : untouched)
        before.push_back(dir.read(name));

    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "single calls");
        std::filesystem::remove_all(dir.file("out"));
        std::filesystem::create_directories(dir.file("out/sub"));
        std::filesystem::create_hard_link(dir.file("data/0x00000200.file"), dir.file("out/victim_external"));
        std::filesystem::create_hard_link(dir.file("data/0x00000201.file"), dir.file("out/sub/victim_external"));
        std::filesystem::create_hard_link(dir.file("outside/file"), dir.file("out/victim_outside"));
        std::filesystem::create_hard_link(dir.file("test.rdb"), dir.file("out/victim_index"));
        if (batch)
            rdb->BeginExtractBatch();
        for (size_t idx : {2, 3, 5}) {
            testing::internal::CaptureStderr();
            EXPECT_FALSE(rdb->ExtractFile(idx, dir.file("out/"), false)) << idx;
            EXPECT_NE(testing::internal::GetCapturedStderr().find("one of the archive's own files"), std::string::npos)
                << idx;
        }
        EXPECT_TRUE(rdb->ExtractFile(4, dir.file("out/"), false));
        EXPECT_EQ(dir.read("out/victim_outside"), "to an outside file");
        if (batch)
            rdb->EndExtractBatch();
        for (size_t i = 0; i < untouched.size(); i++)
            EXPECT_EQ(dir.read(untouched[i]), before[i]) << untouched[i];
        for (size_t idx : {0, 1}) {
            bool ok = false;
            EXPECT_EQ(Extract(idx, &ok), b.entries()[idx].data);
            EXPECT_TRUE(ok) << idx;
        }
    }
}

// Extracts entry idx into folder; true when it was refused as one of the
// archive's own files, false when anything else happened.
bool RefusedAsArchiveFile(RdbFile &rdb, size_t idx, const std::string &folder)
{
    testing::internal::CaptureStderr();
    const bool extracted = rdb.ExtractFile(idx, folder, false);
    const std::string err = testing::internal::GetCapturedStderr();
    return !extracted && err.find("Refusing to overwrite \"" + folder) != std::string::npos &&
           err.find("it is one of the archive's own files.") != std::string::npos;
}

// Archives in one folder share data/: none may write the external files of
// another, whose entries it cannot know, under the name of an external file.
TEST_F(Extraction, TheExternalFilesOfAnotherArchiveInTheFolderAreNeverWritten)
{
    constexpr uint32_t kUntyped = 0x12345678;
    ArchiveBuilder other;
    other.AddExternal(0x999, kUntyped, "other's external");
    const std::string other_path = other.Write(dir.path(), "other.rdb");
    const std::string others_file = dir.read("data/0x00000999.file");

    ArchiveBuilder sys;
    sys.Add(0x10, kUntyped, "stored under an external name");
    sys.Add(0x11, kUntyped, "an external name of no file");
    sys.AddNameTable(0x99, {{0x10, "data/0x00000999.file"}, {0x11, "data/0x00000998.file"}});
    RdbFile rdb(sys.Write(dir.path(), "sys.rdb"));
    ASSERT_TRUE(rdb.LoadFromFile(dir.file("sys.rdb"), true));

    // An index named data.rdb extracts everything into data/ itself.
    ArchiveBuilder data;
    data.Add(0x20, kUntyped, "named like an external file");
    data.Add(0x21, kUntyped, "in upper case");
    data.AddNameTable(0x98, {{0x20, "0x00000999.file"}, {0x21, "0X00000999.FILE"}});
    RdbFile data_rdb(data.Write(dir.path(), "data.rdb"));
    ASSERT_TRUE(data_rdb.LoadFromFile(dir.file("data.rdb"), true));
    const bool case_blind = std::filesystem::exists(dir.file("data/0X00000999.FILE"));
    // A second name (a mod manager's deployment): the file at the first would
    // otherwise be replaced by a new one, and other.rdb would read that.
    std::filesystem::create_directories(dir.file("deployed"));
    std::filesystem::create_hard_link(dir.file("data/0x00000999.file"), dir.file("deployed/0x00000999.file"));

    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "single calls");
        if (batch) {
            rdb.BeginExtractBatch();
            data_rdb.BeginExtractBatch();
        }
        EXPECT_TRUE(RefusedAsArchiveFile(rdb, 0, dir.path() + "/"));
        EXPECT_TRUE(RefusedAsArchiveFile(data_rdb, 0, dir.file("data/")));
#ifndef _WIN32
        // The same folder by another path.
        if (!std::filesystem::exists(dir.file("linked")))
            std::filesystem::create_directory_symlink(dir.path(), dir.file("linked"));
        EXPECT_TRUE(RefusedAsArchiveFile(rdb, 0, dir.file("linked/")));
#endif
        // Another case is another file, unless the file system ignores case.
        if (case_blind)
            EXPECT_TRUE(RefusedAsArchiveFile(data_rdb, 1, dir.file("data/")));
        else
            EXPECT_TRUE(data_rdb.ExtractFile(1, dir.file("data/"), false));
        // Where no file is, and in any other folder, the name is an ordinary one.
        EXPECT_TRUE(rdb.ExtractFile(1, dir.path() + "/", false));
        EXPECT_TRUE(rdb.ExtractFile(0, dir.file("out/"), false));
        EXPECT_EQ(dir.read("out/data/0x00000999.file"), "stored under an external name");
        if (batch) {
            rdb.EndExtractBatch();
            data_rdb.EndExtractBatch();
        }
        std::filesystem::remove(dir.file("data/0x00000998.file"));
    }

    EXPECT_EQ(dir.read("data/0x00000999.file"), others_file);
    // Still one file under both names.
    platform::FileIdentity at_data, deployed;
    ASSERT_TRUE(platform::GetFileIdentity(dir.file("data/0x00000999.file"), at_data));
    ASSERT_TRUE(platform::GetFileIdentity(dir.file("deployed/0x00000999.file"), deployed));
    EXPECT_TRUE(at_data == deployed);
    RdbFile other_rdb(other_path);
    ASSERT_TRUE(other_rdb.LoadFromFile(other_path, true));
    MemoryStream out;
    EXPECT_TRUE(other_rdb.ExtractFile(0, &out, false));
    EXPECT_EQ(StreamText(out), "other's external");
}

// While the index is rewritten, its old content lies in a copy (under a
// temporary name of its own until it is whole) and its new content in a
// temporary beside it: none of them may be written by an extraction.
TEST_F(Extraction, TheHelperFilesOfARewriteOfTheIndexAreNeverWritten)
{
    constexpr uint32_t kUntyped = 0x12345678;
    const std::string index = dir.file("test.rdb");
    std::vector<std::string> places;
    platform::GetBackupFilePaths(index, places);
    const std::string copy = places[0];
    ArchiveBuilder b;
    b.Write(dir.path()); // the index must exist for its replacement to be made
    std::string temporary;
    FILE *replacement = platform::CreateReplacementFile(index, temporary);
    ASSERT_NE(replacement, nullptr);
    ASSERT_GE(fputs("the new index", replacement), 0);
    ASSERT_EQ(fclose(replacement), 0);
    const std::string copy_name = copy.substr(copy.find_last_of("/\\") + 1);
    const std::string temporary_name = temporary.substr(temporary.find_last_of("/\\") + 1);
    ASSERT_EQ(dir.read(temporary_name), "the new index");
    std::string copy_temporary;
    FILE *unfinished_copy = platform::CreateBackupFile(copy, index, copy_temporary);
    ASSERT_NE(unfinished_copy, nullptr);
    ASSERT_GE(fputs("the old index, half copied", unfinished_copy), 0);
    ASSERT_EQ(fclose(unfinished_copy), 0);
    const std::string copy_temporary_name = copy_temporary.substr(copy_temporary.find_last_of("/\\") + 1);
    ASSERT_NE(copy_temporary_name, copy_name);

    b.Add(0x10, kUntyped, "over the copy");
    b.Add(0x11, kUntyped, "over the temporary");
    b.Add(0x12, kUntyped, "like a copy of another index");
    b.Add(0x13, kUntyped, "like a temporary of another index");
    b.Add(0x14, kUntyped, "over the unfinished copy");
    b.AddNameTable(0x99, {{0x10, copy_name},
                          {0x11, temporary_name},
                          {0x12, "other.rdb.undo"},
                          {0x13, "other.rdb" + temporary_name.substr(std::string("test.rdb").size())},
                          {0x14, copy_temporary_name}});
    Load(b);
    dir.write(copy_name, "the old index");
    ASSERT_TRUE(std::filesystem::equivalent(copy, dir.file(copy_name)));
    dir.write("other.rdb.undo", "an earlier extraction");
    dir.write("other.rdb" + temporary_name.substr(std::string("test.rdb").size()), "an earlier extraction");

    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "single calls");
        if (batch)
            rdb->BeginExtractBatch();
        EXPECT_TRUE(RefusedAsArchiveFile(*rdb, 0, dir.path() + "/"));
        EXPECT_TRUE(RefusedAsArchiveFile(*rdb, 1, dir.path() + "/"));
        EXPECT_TRUE(rdb->ExtractFile(2, dir.path() + "/", false));
        EXPECT_TRUE(rdb->ExtractFile(3, dir.path() + "/", false));
        EXPECT_TRUE(RefusedAsArchiveFile(*rdb, 4, dir.path() + "/"));
        if (batch)
            rdb->EndExtractBatch();
    }
    EXPECT_EQ(dir.read(copy_name), "the old index");
    EXPECT_EQ(dir.read(temporary_name), "the new index");
    EXPECT_EQ(dir.read("other.rdb.undo"), "like a copy of another index");
    EXPECT_EQ(dir.read("other.rdb" + temporary_name.substr(std::string("test.rdb").size())),
              "like a temporary of another index");
    EXPECT_EQ(dir.read(copy_temporary_name), "the old index, half copied");
    platform::RemoveRegularFile(temporary);
    platform::RemoveRegularFile(copy_temporary);
}

// Single extractions keep what they looked up of the external files between
// calls; a reload that lists other external files has the next call see them.
TEST_F(Extraction, ExternalFilesThatAReloadListsAreKeptFromTheNextCall)
{
    constexpr uint32_t kUntyped = 0x12345678;
    ArchiveBuilder before, after;
    for (ArchiveBuilder *b : {&before, &after}) {
        b->Add(0x10, kUntyped, "entry");
        b->AddNameTable(0x99, {{0x10, "linked"}});
    }
    after.AddExternal(0x200, kUntyped, "listed after the reload");
    Load(after);
    const std::string external = dir.read("data/0x00000200.file");
    ASSERT_TRUE(rdb->LoadBytes(before.BuildIndex()));

    auto link_again = [&] {
        std::filesystem::remove(dir.file("out/linked"));
        std::filesystem::create_directories(dir.file("out"));
        std::filesystem::create_hard_link(dir.file("data/0x00000200.file"), dir.file("out/linked"));
    };
    // Not yet one of the archive's files: the output gets a file of its own.
    link_again();
    EXPECT_TRUE(rdb->ExtractFile(0, dir.file("out/"), false));
    link_again();
    EXPECT_TRUE(rdb->ExtractFile(0, dir.file("out/"), false));
    EXPECT_EQ(dir.read("out/linked"), "entry");

    ASSERT_TRUE(rdb->LoadFromFile(dir.file("test.rdb"), true));
    link_again();
    EXPECT_TRUE(RefusedAsArchiveFile(*rdb, 0, dir.file("out/")));
    EXPECT_EQ(dir.read("data/0x00000200.file"), external);

#ifndef _WIN32
    // Replaced by hand after its identity was kept, and reached through a
    // linked folder: under its own name it is still known for what it is.
    std::filesystem::remove(dir.file("data/0x00000200.file"));
    dir.write("data/0x00000200.file", "replaced by hand");
    std::filesystem::create_directory_symlink(dir.file("data"), dir.file("data_linked"));
    const std::string folder = dir.file("data_linked/");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->ExtractFile(0, folder + "0x00000200.file", false));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("one of the archive's own files"), std::string::npos);
    EXPECT_EQ(dir.read("data/0x00000200.file"), "replaced by hand");
#endif
}

} // namespace
