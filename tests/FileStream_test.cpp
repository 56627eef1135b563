/*
 * Tests FileStream, a stream over an open file that can be narrowed to a region. A region is a
 * window of the file: its start offsets every position and its size bounds seeks. ProbeFileStream
 * reads the C runtime's own position with ftello, so tests can check that it equals region_start
 * plus Tell() after each operation. Each test starts with a fresh TempDir holding hundred.bin,
 * whose byte at each offset equals that offset. Failures on the /dev/full device check that
 * buffered write errors surface at Reset, Reopen or Flush.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileStream.h"
#include "MemoryStream.h"
#include "TempDir.h"
#include "TestPlatform.h"

namespace {

// Shows the runtime's own file position, which must stay at region start
// plus the stream position.
class ProbeFileStream : public FileStream
{
public:
    using FileStream::FileStream;
    // Gives -1 without a handle. InSync also requires one, so a closed stream is never in sync.
    int64_t RuntimePos() { return handle ? static_cast<int64_t>(ftello(handle)) : -1; }
    uint64_t RegionStart() const { return region_start; }
    bool InSync() { return handle && RuntimePos() == static_cast<int64_t>(region_start + Tell()); }
};

// Byte i holds i, so the first byte of a read tells the file offset it came from.
std::string Hundred()
{
    std::string s(100, '\0');
    for (size_t i = 0; i < s.size(); i++)
        s[i] = static_cast<char>(i);
    return s;
}

class FileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { dir.write("hundred.bin", Hundred()); }

    // A failed read yields "<fail>", so comparisons fail on a marked value instead of partial
    // bytes.
    std::string ReadBytes(Stream &s, uint64_t n)
    {
        std::string out(n, '\0');
        if (!s.Read(&out[0], n))
            return "<fail>";
        return out;
    }

    TempDir dir;
};

// A "wb" stream builds every missing folder on the path and starts at size 0. Writes raise the
// size, and the file is read back only after Reset.
TEST_F(FileStreamTest, WriteModeCreatesMissingFolders)
{
    ProbeFileStream s("wb");
    ASSERT_TRUE(s.LoadFromFile(dir.file("a/b/c/out.bin")));
    EXPECT_TRUE(dir.exists("a/b/c/out.bin"));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.Tell(), 0u);
    ASSERT_TRUE(s.Write("hello", 5));
    EXPECT_EQ(s.GetSize(), 5u);
    EXPECT_TRUE(s.InSync());
    ASSERT_TRUE(s.Reset());
    EXPECT_EQ(dir.read("a/b/c/out.bin"), "hello");
}

// After a failed open every operation fails, even zero-byte reads and writes, and so does Reopen.
// The message starts with the function's full signature.
TEST_F(FileStreamTest, MissingFileFailsAndLeavesTheStreamClosed)
{
    FileStream s("rb");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.LoadFromFile(dir.file("missing.bin"), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool FileStream::LoadFromFile(const string&, bool): Cannot open file \"" +
                  dir.file("missing.bin") + "\"\n");
    EXPECT_FALSE(s.Seek(0, 0));
    uint8_t byte;
    EXPECT_FALSE(s.Read(&byte, 0));
    EXPECT_FALSE(s.Write(&byte, 0));
    EXPECT_FALSE(s.Reopen("rb"));

    // A folder is no file, in any mode.
    for (const char *mode : {"rb", "r+b", "wb"}) {
        FileStream folder(mode);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(folder.LoadFromFile(dir.path(), true)) << mode;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "virtual bool FileStream::LoadFromFile(const string&, bool): Cannot open file \"" + dir.path() +
                      "\"\n");
    }

    // A "rb" stream never creates anything.
    EXPECT_FALSE(s.LoadFromFile(dir.file("new/missing.bin")));
    EXPECT_FALSE(dir.exists("new"));
}

// Each row gives a seek offset and origin from position 40, a byte count to read, whether the
// whole step succeeds, and the position afterwards. For example, 95 from the start then 10 bytes
// fails and stays at 95 because only 5 remain; 60 from current reaches 100, where reading 1 byte
// fails.
TEST_F(FileStreamTest, SeekAndReadTable)
{
    struct Case
    {
        int64_t offset;
        int origin;
        uint64_t read;
        bool ok;
        uint64_t pos;
    };
    // From position 40 of the 100-byte file.
    const Case cases[] = {
        {100, 0, 0, true, 100}, {101, 0, 0, false, 40}, {0, 2, 0, true, 100}, {1, 2, 0, false, 40},
        {-1, 0, 0, false, 40},  {0, 3, 0, false, 40},   {95, 0, 10, false, 95}, {95, 0, 5, true, 100},
        {-5, 1, 5, true, 40},   {0, 1, UINT64_MAX, false, 40}, {60, 1, 1, false, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin << ", read " << c.read);
        ProbeFileStream s("rb");
        ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
        ASSERT_TRUE(s.Seek(40, 0));
        bool ok = s.Seek(c.offset, c.origin);
        // Counts that cannot fit fail before anything is read.
        std::vector<uint8_t> buf(100);
        if (ok && c.read != 0) {
            ok = s.Read(buf.data(), c.read);
            if (ok) {
                // Since byte values equal offsets, the first byte read equals the position before
                // the read.
                EXPECT_EQ(buf[0], static_cast<uint8_t>(s.Tell() - c.read));
            }
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(s.Tell(), c.pos);
        EXPECT_TRUE(s.InSync());
    }
}

// A read past the end fails as a whole and puts the position back to 95, in step with the runtime,
// so the next 5-byte read gets bytes 95 to 99.
TEST_F(FileStreamTest, FailedReadPutsThePositionBackAndTheStreamStaysUsable)
{
    ProbeFileStream s("rb");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.Seek(95, 0));
    uint8_t buf[10];
    EXPECT_FALSE(s.Read(buf, 10));
    EXPECT_EQ(s.Tell(), 95u);
    EXPECT_TRUE(s.InSync());
    ASSERT_TRUE(s.Read(buf, 5));
    EXPECT_EQ(buf[0], 95);
    EXPECT_EQ(buf[4], 99);

    // Writing to a read-only stream fails the same way.
    ASSERT_TRUE(s.Seek(10, 0));
    EXPECT_FALSE(s.Write("xx", 2));
    EXPECT_EQ(s.Tell(), 10u);
    EXPECT_EQ(s.GetSize(), 100u);
    EXPECT_TRUE(s.InSync());
    EXPECT_EQ(ReadBytes(s, 2), Hundred().substr(10, 2));
}

TEST_F(FileStreamTest, RegionsReadLikeStreamsOfTheirOwn)
{
    ProbeFileStream s("rb");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.Seek(50, 0));
    // SetRegion(10, 20) makes file bytes 10-29 appear as a 20-byte stream starting at 0. From
    // position 18, five bytes are file bytes 28-32, which leaves the position at 23, past the
    // size.
    ASSERT_TRUE(s.SetRegion(10, 20));
    EXPECT_EQ(s.GetSize(), 20u);
    EXPECT_EQ(s.Tell(), 0u);
    EXPECT_TRUE(s.InSync());
    EXPECT_EQ(ReadBytes(s, 5), Hundred().substr(10, 5));

    // Seeks are bounded by the region, reads are not.
    EXPECT_FALSE(s.Seek(21, 0));
    ASSERT_TRUE(s.Seek(0, 2));
    EXPECT_EQ(s.Tell(), 20u);
    ASSERT_TRUE(s.Seek(18, 0));
    EXPECT_EQ(ReadBytes(s, 5), Hundred().substr(28, 5));
    EXPECT_EQ(s.Tell(), 23u);
    EXPECT_TRUE(s.InSync());

    // Regions past the file's end, or whose end wraps, change nothing.
    const struct
    {
        uint64_t start, size;
    } bad[] = {{90, 20}, {0, 101}, {101, 0}, {UINT64_MAX, 2}, {2, UINT64_MAX}};
    // {101, 0} starts past the 100-byte file, {90, 20} and {0, 101} end past it, and the
    // UINT64_MAX pairs overflow when start and size are added.
    for (const auto &b : bad) {
        EXPECT_FALSE(s.SetRegion(b.start, b.size)) << b.start << "+" << b.size;
        EXPECT_EQ(s.GetSize(), 20u);
        EXPECT_EQ(s.Tell(), 23u);
        EXPECT_EQ(s.RegionStart(), 10u);
    }
    // Offsets are file offsets, not relative to the current region: 100 is accepted although the
    // region is only 20 bytes. A region of size 0 at the file's end is allowed.
    ASSERT_TRUE(s.SetRegion(100, 0));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_TRUE(s.InSync());

    // A new open widens it to the whole file again.
    ASSERT_TRUE(s.Reopen("rb"));
    EXPECT_EQ(s.GetSize(), 100u);
    EXPECT_EQ(s.RegionStart(), 0u);
}

// Writing 10 bytes at the end grows the file to 110. Resize(50) shrinks the visible size and pulls
// the position back to 50 without cutting the file. Resize can grow it again only up to the 110
// bytes the file holds, so 111 fails.
TEST_F(FileStreamTest, WritesRaiseTheSizeAndResizeStaysWithinCapacity)
{
    ProbeFileStream s("r+b");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.Seek(0, 2));
    ASSERT_TRUE(s.Write("0123456789", 10));
    EXPECT_EQ(s.GetSize(), 110u);
    EXPECT_TRUE(s.InSync());
    ASSERT_TRUE(s.Resize(50));
    EXPECT_EQ(s.Tell(), 50u);
    EXPECT_FALSE(s.Resize(111));
    ASSERT_TRUE(s.Resize(110));
    ASSERT_TRUE(s.Reset());
    EXPECT_EQ(dir.read("hundred.bin"), Hundred() + "0123456789");
}

// Every change between reading and writing here goes through a Seek, even to where the previous
// operation left off. The final read shows the write landed between the two reads' bytes.
TEST_F(FileStreamTest, UpdateModeAlternatesReadsAndWrites)
{
    ProbeFileStream s("r+b");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.Seek(10, 0));
    EXPECT_EQ(ReadBytes(s, 2), Hundred().substr(10, 2));
    ASSERT_TRUE(s.Seek(12, 0)); // where the read left it
    ASSERT_TRUE(s.Write("AB", 2));
    ASSERT_TRUE(s.Seek(14, 0));
    EXPECT_EQ(ReadBytes(s, 2), Hundred().substr(14, 2));
    ASSERT_TRUE(s.Seek(10, 0));
    EXPECT_EQ(ReadBytes(s, 6), Hundred().substr(10, 2) + "AB" + Hundred().substr(14, 2));
    EXPECT_TRUE(s.InSync());

    // In a region, writes land at region start + position.
    ASSERT_TRUE(s.SetRegion(20, 10));
    ASSERT_TRUE(s.Seek(3, 0));
    ASSERT_TRUE(s.Write("Z", 1));
    EXPECT_TRUE(s.InSync());
    ASSERT_TRUE(s.Reset());
    std::string expected = Hundred();
    expected.replace(12, 2, "AB");
    expected[23] = 'Z';
    EXPECT_EQ(dir.read("hundred.bin"), expected);
}

// Reopen needs the path of an earlier LoadFromFile. It restarts at position 0 and can change
// between read-only and update mode, so a byte written under "r+b" is read back under "rb".
TEST_F(FileStreamTest, ReopenSwitchesModeOnTheSamePath)
{
    ProbeFileStream s("rb");
    EXPECT_FALSE(s.Reopen("r+b"));
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    EXPECT_FALSE(s.Write("x", 1));
    ASSERT_TRUE(s.Reopen("r+b"));
    EXPECT_EQ(s.Tell(), 0u);
    ASSERT_TRUE(s.Write("x", 1));
    ASSERT_TRUE(s.Reopen("rb"));
    EXPECT_EQ(ReadBytes(s, 2), std::string("x") + Hundred()[1]);

    // The path vanished: the stream ends up closed, the sizes still shown.
    SKIP_ON_WINDOWS("Windows removes no file that is open");
    ASSERT_EQ(remove(dir.file("hundred.bin").c_str()), 0);
    EXPECT_FALSE(s.Reopen("rb"));
    EXPECT_EQ(s.GetSize(), 100u);
    EXPECT_FALSE(s.Seek(0, 0));
    EXPECT_FALSE(s.Reopen("rb"));
}

// Loading a second path drops the first one's region and position: the new file starts whole, at
// 0.
TEST_F(FileStreamTest, SecondLoadFromFileReplacesTheFirst)
{
    dir.write("small.bin", std::string("abc"));
    FileStream s("rb");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.SetRegion(10, 5));
    ASSERT_TRUE(s.LoadFromFile(dir.file("small.bin")));
    EXPECT_EQ(s.GetSize(), 3u);
    EXPECT_EQ(s.Tell(), 0u);
    EXPECT_EQ(ReadBytes(s, 3), "abc");
    // Reopen goes back to the second path.
    ASSERT_TRUE(s.Reopen("rb"));
    EXPECT_EQ(ReadBytes(s, 3), "abc");
}

// Save on an empty or a never-opened stream returns nullptr and leaves *size at 77. For the region
// 30-49, Save and SaveToFile copy exactly its 20 bytes. The position, 23 and past the region, is
// restored along with the runtime's, so reading continues at file byte 53.
TEST_F(FileStreamTest, SaveAndSaveToFileCopyTheRegionAndKeepThePosition)
{
    dir.write("empty.bin", std::string());
    FileStream empty("rb");
    ASSERT_TRUE(empty.LoadFromFile(dir.file("empty.bin")));
    uint64_t size = 77;
    EXPECT_EQ(empty.Save(&size), nullptr);
    EXPECT_EQ(size, 77u);
    FileStream closed("rb");
    EXPECT_EQ(closed.Save(&size), nullptr);
    EXPECT_FALSE(closed.SaveToFile(dir.file("never.bin")));
    EXPECT_FALSE(dir.exists("never.bin"));

    ProbeFileStream s("rb");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.SetRegion(30, 20));
    ASSERT_TRUE(s.Seek(18, 0));
    EXPECT_EQ(ReadBytes(s, 5), Hundred().substr(48, 5)); // now past the region's end

    std::unique_ptr<uint8_t[]> saved(s.Save(&size));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(saved.get()), 20), Hundred().substr(30, 20));
    EXPECT_EQ(s.Tell(), 23u);
    EXPECT_TRUE(s.InSync());

    ASSERT_TRUE(s.SaveToFile(dir.file("out/region.bin"), true, true));
    EXPECT_EQ(dir.read("out/region.bin"), Hundred().substr(30, 20));
    EXPECT_EQ(s.Tell(), 23u);
    EXPECT_TRUE(s.InSync());
    EXPECT_EQ(ReadBytes(s, 2), Hundred().substr(53, 2));

    // With build_path false the missing folder makes the open fail, and the stream stays in sync
    // afterwards.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.SaveToFile(dir.file("nofolder/region.bin"), true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool FileStream::SaveToFile(const string&, bool, bool): Cannot open/create file \"" +
                  dir.file("nofolder/region.bin") + "\"\n");
    EXPECT_TRUE(s.InSync());
}

// dir/./hundred.bin names the stream's own source under another spelling. SaveToFile refuses it
// with the open-failure message, and both the file and the read position are unchanged.
TEST_F(FileStreamTest, SaveToFileOntoItsOwnFileKeepsIt)
{
    FileStream s("rb");
    ASSERT_TRUE(s.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(s.Seek(7, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.SaveToFile(dir.file("./hundred.bin"), true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool FileStream::SaveToFile(const string&, bool, bool): Cannot open/create file \"" +
                  dir.file("./hundred.bin") + "\"\n");
    EXPECT_EQ(dir.read("hundred.bin"), Hundred());
    EXPECT_EQ(ReadBytes(s, 3), Hundred().substr(7, 3));
}

// Copy moves the 60-byte region into a MemoryStream and back into a new file. Align(16) pads 60
// with zero bytes up to 64, the next multiple of 16. The memory stream is then at its end, so
// copying one more byte fails.
TEST_F(FileStreamTest, CopyBetweenFileAndMemoryStreams)
{
    FileStream in("rb");
    ASSERT_TRUE(in.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(in.SetRegion(20, 60));
    MemoryStream mem;
    ASSERT_TRUE(mem.Copy(&in, 60));
    ASSERT_TRUE(mem.Seek(0, 0));

    FileStream out("wb");
    ASSERT_TRUE(out.LoadFromFile(dir.file("copy.bin")));
    ASSERT_TRUE(out.Copy(&mem, 60));
    ASSERT_TRUE(out.Align(16));
    EXPECT_EQ(out.GetSize(), 64u);
    EXPECT_FALSE(out.Copy(&mem, 1));
    ASSERT_TRUE(out.Reset());
    EXPECT_EQ(dir.read("copy.bin"), Hundred().substr(20, 60) + std::string(4, '\0'));
}

// A full disk: buffered writes fail when they reach the device, and that is
// reported instead of lost.
TEST_F(FileStreamTest, FullDiskIsReportedAsFailure)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full";

    // /dev/full fails every write. Ten bytes fit in the runtime's buffer, so Write succeeds and
    // the failure must show at Reset.
    ProbeFileStream small("wb");
    ASSERT_TRUE(small.LoadFromFile("/dev/full"));
    ASSERT_TRUE(small.Write("0123456789", 10));
    EXPECT_FALSE(small.Reset());

    // A 1 MiB write reaches the device at once and fails, leaving position and size at 0.
    ProbeFileStream large("wb");
    ASSERT_TRUE(large.LoadFromFile("/dev/full"));
    const std::vector<uint8_t> block(1 << 20, 0x5A);
    EXPECT_FALSE(large.Write(block.data(), block.size()));
    EXPECT_EQ(large.Tell(), 0u);
    EXPECT_EQ(large.GetSize(), 0u);

    FileStream src("rb");
    ASSERT_TRUE(src.LoadFromFile(dir.file("hundred.bin")));
    // SaveToFile onto /dev/full fails and leaves the source's position at 0.
    EXPECT_FALSE(src.SaveToFile("/dev/full", false));
    EXPECT_EQ(src.Tell(), 0u);

    // A seek flushes the buffered bytes; when that fails the runtime drops them
    // and keeps only its error mark, which the close must still report. The
    // same for a reopen, which closes first.
    for (bool reopen : {false, true}) {
        ProbeFileStream seeked("wb");
        ASSERT_TRUE(seeked.LoadFromFile("/dev/full"));
        ASSERT_TRUE(seeked.Write("0123456789", 10));
        seeked.Seek(0, 0);
        if (reopen)
            EXPECT_FALSE(seeked.Reopen("wb"));
        else
            EXPECT_FALSE(seeked.Reset());
    }
}

// Writing 8 bytes at 100 makes the size 108, so Truncate(109) fails. Truncate(60) cuts the file on
// disk, bytes still buffered included, and puts both size and position at 60.
TEST_F(FileStreamTest, TruncateCutsTheFileAndWhatIsBufferedPastIt)
{
    ProbeFileStream f("r+b");
    ASSERT_TRUE(f.LoadFromFile(dir.file("hundred.bin")));
    ASSERT_TRUE(f.Seek(0, 2));
    ASSERT_TRUE(f.Write("buffered", 8)); // still in the runtime's buffer
    EXPECT_FALSE(f.Truncate(109));       // beyond the size
    ASSERT_TRUE(f.Truncate(60));
    EXPECT_EQ(f.GetSize(), 60u);
    EXPECT_EQ(f.Tell(), 60u);
    EXPECT_EQ(dir.read("hundred.bin"), Hundred().substr(0, 60));
    // Usable as before: the next write lands at the new end.
    ASSERT_TRUE(f.Seek(0, 2));
    ASSERT_TRUE(f.Write("end", 3));
    EXPECT_TRUE(f.InSync());
    EXPECT_TRUE(f.Flush(false));
    EXPECT_EQ(dir.read("hundred.bin"), Hundred().substr(0, 60) + "end");
    // Truncate lowered the capacity: after "end" the file holds 63 bytes, and 64 is past them.
    EXPECT_FALSE(f.Resize(64)); // the capacity went down with the file
    EXPECT_TRUE(f.Flush(true));

    // A region is not the file: cutting it is refused.
    ASSERT_TRUE(f.SetRegion(10, 20));
    EXPECT_FALSE(f.Truncate(5));
    // A closed stream refuses Truncate and both kinds of Flush.
    FileStream closed("r+b");
    EXPECT_FALSE(closed.Truncate(0));
    EXPECT_FALSE(closed.Flush(false));
    EXPECT_FALSE(closed.Flush(true));
}

TEST_F(FileStreamTest, FlushReportsBytesThatASeekLost)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full";
    // The seek flushes the buffer, fails, and the runtime drops the bytes:
    // a later flush has nothing left to write but must still fail.
    FileStream f("wb");
    ASSERT_TRUE(f.LoadFromFile("/dev/full"));
    ASSERT_TRUE(f.Write("0123456789", 10));
    // The seek reports the failed flush itself, and both Flush calls after it must still fail.
    EXPECT_FALSE(f.Seek(0, 0));
    EXPECT_FALSE(f.Flush(false));
    EXPECT_FALSE(f.Flush(true));
}

} // namespace
