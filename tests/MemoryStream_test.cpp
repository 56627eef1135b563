#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FixedMemoryStream.h"
#include "MemoryStream.h"
#include "TempDir.h"
#include "VirtualSlot.h"

// Every array this program takes from new[] comes filled with 0xAB, as
// memory that an earlier use left behind may: a fresh allocation that the
// system happens to give zeroed would hide bytes the stream forgot to clear.
namespace {

void *Dirty(void *p, std::size_t size)
{
    if (p)
        memset(p, 0xAB, size);
    return p;
}

} // namespace

// Arrays go through the single-object forms, as the library's own do. Out of
// line, as the delete[] forms below: inlined, the compiler would see memory
// from operator new freed by delete[] and warn.
__attribute__((noinline)) void *operator new[](std::size_t size)
{
    return Dirty(::operator new(size), size);
}

__attribute__((noinline)) void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return Dirty(::operator new(size, tag), size);
}

// Out of line: inlined, the compiler would see a delete[] that frees through
// operator delete and warn.
__attribute__((noinline)) void operator delete[](void *p) noexcept
{
    ::operator delete(p);
}

__attribute__((noinline)) void operator delete[](void *p, std::size_t) noexcept
{
    ::operator delete(p);
}

__attribute__((noinline)) void operator delete[](void *p, const std::nothrow_t &tag) noexcept
{
    ::operator delete(p, tag);
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Shows the capacity, which decides when the memory moves.
class ProbeMemoryStream : public MemoryStream
{
public:
    uint64_t Capacity() const { return capacity; }
};

std::vector<uint8_t> Iota(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i + 1);
    return v;
}

// bytes followed by zeros up to size. Made at its full size: GCC 12 at -O3
// sees out-of-bounds copies in a vector that grows from a known small size.
std::vector<uint8_t> ZeroPadded(const std::vector<uint8_t> &bytes, size_t size)
{
    std::vector<uint8_t> padded(size, 0);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    return padded;
}

std::vector<uint8_t> Contents(MemoryStream &s)
{
    uint8_t *mem = s.GetMemory(false);
    return mem ? std::vector<uint8_t>(mem, mem + s.GetSize()) : std::vector<uint8_t>();
}

TEST(MemoryStream, VirtualTableIsTheStreams)
{
    // The memory streams override Stream's virtuals and add none (their
    // other members are ordinary): a class derived from one against
    // Stream's table of 20 slots has its own first virtual right after it.
    EXPECT_EQ(FirstSlotOfADerivedClass<MemoryStream>(), 20);
    EXPECT_EQ(FirstSlotOfADerivedClass<FixedMemoryStream>(), 20);
    EXPECT_EQ(VirtualSlot(&MemoryStream::GetMemory), -1);
    EXPECT_EQ(VirtualSlot(&MemoryStream::SetMemory), -1);
    EXPECT_EQ(VirtualSlot(&MemoryStream::FastRead), -1);
}

TEST(MemoryStream, GrowsLinearlyOrStraightToTheRequest)
{
    ProbeMemoryStream s;
    const auto data = Iota(10);
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    EXPECT_EQ(s.Capacity(), 16 * kMiB);
    EXPECT_EQ(s.GetSize(), 10u);
    EXPECT_EQ(s.Tell(), 10u);

    ASSERT_TRUE(s.Resize(16 * kMiB + 1));
    EXPECT_EQ(s.Capacity(), 32 * kMiB);
    EXPECT_EQ(Contents(s)[9], 10);
    EXPECT_EQ(Contents(s)[10], 0);

    ProbeMemoryStream big;
    ASSERT_TRUE(big.Resize(16 * kMiB));
    ASSERT_TRUE(big.Resize(100 * kMiB));
    EXPECT_EQ(big.Capacity(), 100 * kMiB);
}

TEST(MemoryStream, WriteInsideOverwritesAndPastEndExtends)
{
    MemoryStream s;
    ASSERT_TRUE(s.Write("abcdef", 6));
    ASSERT_TRUE(s.Seek(1, 0));
    ASSERT_TRUE(s.Write("XY", 2));
    EXPECT_EQ(s.GetSize(), 6u);
    EXPECT_EQ(s.Tell(), 3u);
    ASSERT_TRUE(s.Seek(5, 0));
    ASSERT_TRUE(s.Write("ZZZ", 3));
    EXPECT_EQ(s.GetSize(), 8u);
    const std::string text(reinterpret_cast<const char *>(s.GetMemory(false)), s.GetSize());
    EXPECT_EQ(text, "aXYdeZZZ");
}

TEST(MemoryStream, SeekTable)
{
    struct Case
    {
        int64_t offset;
        int origin;
        bool ok;
        uint64_t pos;
    };
    const Case cases[] = {
        {0, 2, true, 10}, {1, 2, false, 4},  {-1, 0, false, 4},  {0, 3, false, 4}, {-1, 2, true, 9},
        {6, 1, true, 10}, {7, 1, false, 4},  {-5, 1, false, 4},  {10, 0, true, 10}, {11, 0, false, 4},
        {INT64_MIN, 1, false, 4}, {INT64_MAX, 1, false, 4},
    };
    const auto data = Iota(10);
    for (const Case &c : cases) {
        MemoryStream s;
        ASSERT_TRUE(s.Write(data.data(), data.size()));
        ASSERT_TRUE(s.Seek(4, 0));
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.ok) << c.offset << " from " << c.origin;
        EXPECT_EQ(s.Tell(), c.pos) << c.offset << " from " << c.origin;
    }
}

TEST(MemoryStream, ReadIsAllOrNothing)
{
    MemoryStream empty;
    uint8_t byte = 0;
    EXPECT_FALSE(empty.Read(&byte, 0));

    MemoryStream s;
    const auto data = Iota(10);
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    ASSERT_TRUE(s.Seek(6, 0));
    EXPECT_TRUE(s.Read(&byte, 0));
    uint8_t out[8] = {};
    EXPECT_FALSE(s.Read(out, 5));
    EXPECT_EQ(s.Tell(), 6u);
    EXPECT_FALSE(s.Read(out, UINT64_MAX));
    EXPECT_EQ(s.Tell(), 6u);
    ASSERT_TRUE(s.Read(out, 4));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[3], 10);
    EXPECT_EQ(s.Tell(), 10u);

    uint8_t *p = nullptr;
    ASSERT_TRUE(s.Seek(2, 0));
    ASSERT_TRUE(s.FastRead(&p, 3));
    EXPECT_EQ(p, s.GetMemory(false) + 2);
    EXPECT_FALSE(s.FastRead(&p, 6));
    EXPECT_FALSE(s.FastRead(&p, UINT64_MAX));
    EXPECT_EQ(s.Tell(), 5u);
}

TEST(MemoryStream, CountsThatDoNotFitFail)
{
    MemoryStream s;
    ASSERT_TRUE(s.Write("abcd", 4));
    EXPECT_FALSE(s.Write("x", UINT64_MAX));
    ASSERT_TRUE(s.Seek(2, 0));
    EXPECT_FALSE(s.Write("x", UINT64_MAX - 1));
    EXPECT_FALSE(s.Grow(-5));
    EXPECT_FALSE(s.Grow(INT64_MIN));
    EXPECT_EQ(s.GetSize(), 4u);
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
    EXPECT_TRUE(s.Grow(-4));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetMemory(false), nullptr);
}

TEST(MemoryStream, ResizeWithinCapacityKeepsBytes)
{
    MemoryStream s;
    const auto data = Iota(10);
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    ASSERT_TRUE(s.Resize(4));
    EXPECT_EQ(s.Tell(), 4u);
    ASSERT_TRUE(s.Resize(10));
    EXPECT_EQ(Contents(s), data);

    // Beyond the capacity, zeros follow the old size.
    ASSERT_TRUE(s.Resize(4));
    ASSERT_TRUE(s.Resize(17 * kMiB));
    const uint8_t *mem = s.GetMemory(false);
    EXPECT_EQ(mem[3], 4);
    EXPECT_EQ(mem[4], 0);
    EXPECT_EQ(mem[17 * kMiB - 1], 0);
}

bool AllZero(const uint8_t *p, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

TEST(MemoryStream, NeverWrittenBytesReadAsZeroInReusedMemory)
{
    ProbeMemoryStream s;
    const auto data = Iota(10);
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    ASSERT_EQ(s.Capacity(), 16 * kMiB);

    // Reading from the stream's own memory past its data, before anything
    // hands the memory out: through a FastRead pointer, by Write and Load.
    uint8_t *at = nullptr;
    ASSERT_TRUE(s.Seek(8, 0));
    ASSERT_TRUE(s.FastRead(&at, 2));
    ASSERT_TRUE(s.Write(at, 100));
    std::vector<uint8_t> expected = ZeroPadded(data, 110);
    expected[10] = 9;
    expected[11] = 10;
    EXPECT_EQ(Contents(s), expected);

    // The same inside the data, with a source that runs past the new end.
    ProbeMemoryStream inside;
    ASSERT_TRUE(inside.Write(data.data(), data.size()));
    ASSERT_TRUE(inside.Seek(8, 0));
    ASSERT_TRUE(inside.FastRead(&at, 2));
    ASSERT_TRUE(inside.Seek(0, 0));
    ASSERT_TRUE(inside.Write(at, 50));
    const std::vector<uint8_t> shifted = ZeroPadded({9, 10}, 50);
    uint8_t written[50];
    ASSERT_TRUE(inside.Seek(0, 0));
    ASSERT_TRUE(inside.Read(written, sizeof(written)));
    EXPECT_EQ(std::vector<uint8_t>(written, written + sizeof(written)), shifted);

    ProbeMemoryStream loaded;
    ASSERT_TRUE(loaded.Write(data.data(), data.size()));
    ASSERT_TRUE(loaded.Seek(5, 0));
    ASSERT_TRUE(loaded.FastRead(&at, 5));
    ASSERT_TRUE(loaded.Load(at, 1000));
    const std::vector<uint8_t> moved = ZeroPadded(std::vector<uint8_t>(data.begin() + 5, data.end()), 1000);
    EXPECT_EQ(Contents(loaded), moved);

    // Growing within the capacity, after a shrink and an in-place Align.
    ProbeMemoryStream grown;
    ASSERT_TRUE(grown.Write(data.data(), data.size()));
    ASSERT_TRUE(grown.Resize(4));
    ASSERT_TRUE(grown.Seek(0, 2));
    ASSERT_TRUE(grown.Align(16));
    ASSERT_TRUE(grown.Resize(8 * kMiB));
    uint8_t head[20];
    ASSERT_TRUE(grown.Seek(0, 0));
    ASSERT_TRUE(grown.Read(head, sizeof(head)));
    EXPECT_EQ(std::vector<uint8_t>(head, head + 4), std::vector<uint8_t>(data.begin(), data.begin() + 4));
    EXPECT_TRUE(AllZero(head + 4, 16));
    std::unique_ptr<uint8_t[]> rest(new uint8_t[8 * kMiB]);
    ASSERT_TRUE(grown.Seek(0, 0));
    ASSERT_TRUE(grown.Read(rest.get(), 8 * kMiB));
    EXPECT_TRUE(AllZero(rest.get() + 16, 8 * kMiB - 16));

    // Memory handed out holds zeros up to the capacity, with and without unlink.
    ASSERT_TRUE(grown.Resize(4));
    const uint8_t *mem = grown.GetMemory(false);
    EXPECT_TRUE(AllZero(mem + 4, 16 * kMiB - 4));
    ProbeMemoryStream taken;
    ASSERT_TRUE(taken.Write(data.data(), data.size()));
    std::unique_ptr<uint8_t[]> owned(taken.GetMemory(true));
    EXPECT_TRUE(AllZero(owned.get() + 10, 16 * kMiB - 10));
}

TEST(MemoryStream, LoadKeepsThePosition)
{
    MemoryStream s;
    const auto hundred = Iota(100);
    ASSERT_TRUE(s.Write(hundred.data(), 50));
    ASSERT_TRUE(s.Seek(30, 0));
    ASSERT_TRUE(s.Load(hundred.data(), 100));
    EXPECT_EQ(s.Tell(), 30u);
    EXPECT_EQ(Contents(s), hundred);
    ASSERT_TRUE(s.Load(hundred.data(), 10));
    EXPECT_EQ(s.Tell(), 10u);
    EXPECT_EQ(s.GetSize(), 10u);
}

TEST(MemoryStream, LoadFromItsOwnMemory)
{
    MemoryStream s;
    const auto data = Iota(100);
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    uint8_t *mem = s.GetMemory(false);
    ASSERT_TRUE(s.Load(mem + 10, 50));
    EXPECT_EQ(Contents(s), std::vector<uint8_t>(data.begin() + 10, data.begin() + 60));

    // A range that would run past the memory is refused, the content kept.
    mem = s.GetMemory(false);
    EXPECT_FALSE(s.Load(mem + 10, 32 * kMiB));
    EXPECT_EQ(s.GetSize(), 50u);
    EXPECT_EQ(s.GetMemory(false)[0], 11);
}

TEST(MemoryStream, WriteFromItsOwnMemoryWhileGrowing)
{
    // A capacity of 8, so writing the content once more moves the memory.
    MemoryStream s;
    s.SetMemory(new uint8_t[8]{1, 2, 3, 4, 5, 6, 7, 8}, 8);
    ASSERT_TRUE(s.Seek(0, 2));
    ASSERT_TRUE(s.Write(s.GetMemory(false), 8));
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));

    // Overlapping source and target inside the memory.
    ASSERT_TRUE(s.Seek(1, 0));
    ASSERT_TRUE(s.Write(s.GetMemory(false), 4));
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({1, 1, 2, 3, 4, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(MemoryStream, WriteFromItsOwnMemoryRunningPastItIsRefused)
{
    // Capacity 8: a source from byte 4 on holds 4 bytes, whatever the
    // position, whether the write grows the stream or ends inside it.
    struct RunsPast {
        int64_t pos;
        uint64_t source_at, size;
    };
    const std::vector<uint8_t> content({1, 2, 3, 4, 5, 6, 7, 8});
    for (const RunsPast c : {RunsPast{0, 4, 5}, RunsPast{0, 4, 8}, RunsPast{3, 7, 2}, RunsPast{8, 4, 8},
                             RunsPast{6, 0, 9}}) {
        MemoryStream s;
        s.SetMemory(new uint8_t[8]{1, 2, 3, 4, 5, 6, 7, 8}, 8);
        ASSERT_TRUE(s.Seek(c.pos, 0));
        EXPECT_FALSE(s.Write(s.GetMemory(false) + c.source_at, c.size))
            << "position " << c.pos << ", source byte " << c.source_at << ", " << c.size << " bytes";
        EXPECT_EQ(Contents(s), content);
        EXPECT_EQ(s.Tell(), static_cast<uint64_t>(c.pos));
    }

    // Inside a larger capacity the bounds are the capacity's, not the size's.
    MemoryStream grown;
    ASSERT_TRUE(grown.Write(content.data(), content.size()));
    ASSERT_TRUE(grown.Seek(0, 0));
    ASSERT_TRUE(grown.Write(grown.GetMemory(false) + 4, 8));
    EXPECT_EQ(Contents(grown), std::vector<uint8_t>({5, 6, 7, 8, 0, 0, 0, 0}));
}

TEST(MemoryStream, GetMemoryWithUnlinkEmptiesTheStream)
{
    MemoryStream none;
    EXPECT_EQ(none.GetMemory(true), nullptr);
    EXPECT_EQ(none.GetSize(), 0u);

    MemoryStream s;
    ASSERT_TRUE(s.Write("abc", 3));
    std::unique_ptr<uint8_t[]> taken(s.GetMemory(true));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(memcmp(taken.get(), "abc", 3), 0);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.Tell(), 0u);
    EXPECT_EQ(s.GetMemory(false), nullptr);
    // Still usable after.
    ASSERT_TRUE(s.Write("d", 1));
    EXPECT_EQ(s.GetSize(), 1u);
}

TEST(MemoryStream, SetMemoryTakesOwnership)
{
    MemoryStream s;
    ASSERT_TRUE(s.Write("0123456789", 10));
    uint8_t *mem = new uint8_t[4]{'w', 'x', 'y', 'z'};
    s.SetMemory(mem, 4);
    EXPECT_EQ(s.GetSize(), 4u);
    EXPECT_EQ(s.Tell(), 4u);
    ASSERT_TRUE(s.Write("!", 1));
    EXPECT_EQ(s.GetSize(), 5u);
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({'w', 'x', 'y', 'z', '!'}));
    // Handing back its own memory must not free it.
    s.SetMemory(s.GetMemory(false), 5);
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({'w', 'x', 'y', 'z', '!'}));
}

TEST(MemoryStream, AlignTable)
{
    struct Case
    {
        uint64_t pos;
        uint32_t alignment;
        uint64_t written;
    };
    const Case cases[] = {{20, 16, 12}, {32, 16, 0}, {7, 1, 0}, {7, 0, 0}, {0, 16, 0}, {5, 3, 1}};
    for (const Case &c : cases) {
        MemoryStream s;
        const std::vector<uint8_t> ones(c.pos, 0xFF);
        ASSERT_TRUE(s.Write(ones.data(), ones.size()));
        ASSERT_TRUE(s.Align(c.alignment));
        EXPECT_EQ(s.Tell(), c.pos + c.written) << c.pos << " to " << c.alignment;
        EXPECT_EQ(s.GetSize(), c.pos + c.written);
        const auto bytes = Contents(s);
        for (uint64_t i = c.pos; i < bytes.size(); i++)
            EXPECT_EQ(bytes[i], 0);
    }

    // Inside the data, Align overwrites what lies at the position.
    MemoryStream s;
    const std::vector<uint8_t> ones(40, 0xFF);
    ASSERT_TRUE(s.Write(ones.data(), ones.size()));
    ASSERT_TRUE(s.Seek(20, 0));
    ASSERT_TRUE(s.Align(16));
    EXPECT_EQ(s.Tell(), 32u);
    EXPECT_EQ(s.GetSize(), 40u);
    EXPECT_EQ(Contents(s)[31], 0);
    EXPECT_EQ(Contents(s)[32], 0xFF);
}

TEST(MemoryStream, SaveCopiesTheContent)
{
    MemoryStream empty;
    uint64_t size = 1234;
    EXPECT_EQ(empty.Save(&size), nullptr);
    EXPECT_EQ(size, 1234u);

    MemoryStream s;
    ASSERT_TRUE(s.Write("abc", 3));
    std::unique_ptr<uint8_t[]> copy(s.Save(&size));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_NE(copy.get(), s.GetMemory(false));
    EXPECT_EQ(memcmp(copy.get(), "abc", 3), 0);
}

class MemoryStreamFiles : public ::testing::Test
{
protected:
    TempDir dir;
};

TEST_F(MemoryStreamFiles, SaveToFileAndLoadFromFile)
{
    MemoryStream empty;
    ASSERT_TRUE(empty.SaveToFile(dir.file("empty.bin")));
    EXPECT_TRUE(dir.exists("empty.bin"));
    EXPECT_EQ(dir.read("empty.bin"), "");

    MemoryStream s;
    ASSERT_TRUE(s.Write("hello", 5));
    ASSERT_TRUE(s.SaveToFile(dir.file("sub/out.bin"), false, true));
    EXPECT_EQ(dir.read("sub/out.bin"), "hello");

    // A load grows the memory as Resize does: one step, or straight to the size.
    ProbeMemoryStream fresh;
    ASSERT_TRUE(fresh.LoadFromFile(dir.file("sub/out.bin")));
    EXPECT_EQ(fresh.Capacity(), 16 * kMiB);
    EXPECT_EQ(Contents(fresh), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));

    ProbeMemoryStream loaded;
    ASSERT_TRUE(loaded.Write("0123456789", 10));
    ASSERT_TRUE(loaded.Seek(7, 0));
    ASSERT_TRUE(loaded.LoadFromFile(dir.file("sub/out.bin")));
    EXPECT_EQ(loaded.GetSize(), 5u);
    EXPECT_EQ(loaded.Tell(), 5u);
    EXPECT_EQ(Contents(loaded), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));

    // Growing through a load keeps a lower position.
    const std::string large(20 * kMiB, 'q');
    dir.write("large.bin", large);
    ASSERT_TRUE(loaded.Seek(2, 0));
    ASSERT_TRUE(loaded.LoadFromFile(dir.file("large.bin")));
    EXPECT_EQ(loaded.GetSize(), large.size());
    EXPECT_EQ(loaded.Tell(), 2u);
    EXPECT_EQ(loaded.Capacity(), 32 * kMiB);
    EXPECT_EQ(loaded.GetMemory(false)[large.size() - 1], 'q');
    EXPECT_EQ(loaded.GetMemory(false)[large.size()], 0);

    ASSERT_TRUE(loaded.LoadFromFile(dir.file("empty.bin")));
    EXPECT_EQ(loaded.GetSize(), 0u);
}

TEST_F(MemoryStreamFiles, FailedLoadFromFileKeepsTheContent)
{
    MemoryStream s;
    ASSERT_TRUE(s.Write("keep", 4));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.LoadFromFile(dir.file("missing.bin"), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool MemoryStream::LoadFromFile(const string&, bool): Cannot stat file \"" +
                  dir.file("missing.bin") + "\"\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.LoadFromFile(dir.file("missing.bin"), false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A folder can be examined but not opened.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.LoadFromFile(dir.path(), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool MemoryStream::LoadFromFile(const string&, bool): Cannot open file \"" + dir.path() +
                  "\".\n");
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(s.Tell(), 4u);
}

TEST(FixedMemoryStream, StaysWithinTheCallersMemory)
{
    uint8_t mem[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
    {
        FixedMemoryStream s(mem, 8);
        EXPECT_EQ(s.GetSize(), 8u);
        EXPECT_EQ(s.Tell(), 0u);
        const uint8_t data[8] = {10, 11, 12, 13, 14, 15, 16, 17};
        ASSERT_TRUE(s.Write(data, 8));
        EXPECT_FALSE(s.Write(data, 1));
        EXPECT_EQ(s.GetSize(), 8u);
        EXPECT_FALSE(s.Resize(4));
        EXPECT_FALSE(s.Resize(16));
        EXPECT_FALSE(s.Load(data, 4));
        EXPECT_FALSE(s.LoadFromFile("/nonexistent/whatever"));
        EXPECT_FALSE(s.Grow(1));
        ASSERT_TRUE(s.Seek(0, 0));
        uint8_t out[8];
        ASSERT_TRUE(s.Read(out, 8));
        EXPECT_EQ(memcmp(out, data, 8), 0);
        EXPECT_EQ(s.GetMemory(false), mem);
    }
    // Destroying it leaves the memory intact.
    EXPECT_EQ(mem[0], 10);
    EXPECT_EQ(mem[7], 17);
    EXPECT_EQ(mem[8], 0xEE);
}

TEST(FixedMemoryStream, CopyReadsStraightIn)
{
    uint8_t mem[8] = {};
    FixedMemoryStream dst(mem, 8);
    MemoryStream src;
    ASSERT_TRUE(src.Write("abcdefgh", 8));
    ASSERT_TRUE(src.Seek(0, 0));
    ASSERT_TRUE(dst.Seek(2, 0));
    ASSERT_TRUE(dst.Copy(&src, 6));
    EXPECT_EQ(dst.Tell(), 8u);
    EXPECT_EQ(memcmp(mem + 2, "abcdef", 6), 0);
    ASSERT_TRUE(dst.Seek(4, 0));
    EXPECT_FALSE(dst.Copy(&src, 5));
    EXPECT_FALSE(dst.Copy(&src, UINT64_MAX));
    EXPECT_EQ(dst.Tell(), 4u);
    // A failing source read fails the copy.
    EXPECT_FALSE(dst.Copy(&src, 3));
}

TEST(FixedMemoryStream, CopyFromItselfOrSharedMemory)
{
    uint8_t mem[100];
    for (int i = 0; i < 100; i++)
        mem[i] = uint8_t(i);
    uint8_t before[100];
    memcpy(before, mem, sizeof(mem));

    // Its own bytes land where they are: the position moves on once.
    FixedMemoryStream s(mem, 100);
    ASSERT_TRUE(s.Copy(&s, 60));
    EXPECT_EQ(s.Tell(), 60u);
    EXPECT_EQ(s.GetSize(), 100u);
    EXPECT_FALSE(s.Copy(&s, 41));
    EXPECT_EQ(s.Tell(), 60u);
    ASSERT_TRUE(s.Copy(&s, 40));
    EXPECT_EQ(s.Tell(), 100u);
    EXPECT_EQ(memcmp(mem, before, sizeof(mem)), 0);

    // Two streams over one memory: the bytes arrive as they were before the copy.
    FixedMemoryStream from(mem, 100), to(mem, 100);
    ASSERT_TRUE(to.Seek(10, 0));
    ASSERT_TRUE(to.Copy(&from, 50));
    EXPECT_EQ(from.Tell(), 50u);
    EXPECT_EQ(to.Tell(), 60u);
    EXPECT_EQ(memcmp(mem + 10, before, 50), 0);
    EXPECT_EQ(memcmp(mem, before, 10), 0);
}

TEST(FixedMemoryStream, WritesFromTheCallersMemoryPastItsOwn)
{
    // The memory is the caller's, who holds more after the stream's 8 bytes:
    // a source may run on into it, as the fixed bit stream's may. A write
    // past the stream's end still fails.
    uint8_t mem[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    FixedMemoryStream s(mem, 8);
    ASSERT_TRUE(s.Write(mem + 4, 8));
    EXPECT_EQ(std::vector<uint8_t>(mem, mem + 16),
              std::vector<uint8_t>({5, 6, 7, 8, 9, 10, 11, 12, 9, 10, 11, 12, 13, 14, 15, 16}));
    ASSERT_TRUE(s.Seek(4, 0));
    EXPECT_FALSE(s.Write(mem + 4, 8));
    EXPECT_EQ(s.Tell(), 4u);
}

// SetMemory moves a fixed stream to other memory of the caller's and releases
// none: the caller still writes and releases its first memory after the
// stream is gone, and the second stays the caller's too.
TEST(FixedMemoryStream, SetMemoryLeavesEveryMemoryTheCallers)
{
    struct DerivedFixed : FixedMemoryStream
    {
        using FixedMemoryStream::FixedMemoryStream;
    };
    uint8_t on_stack[4] = {1, 2, 3, 4};
    uint8_t second_on_stack[2] = {7, 8};
    std::unique_ptr<uint8_t[]> on_heap(new uint8_t[4]{1, 2, 3, 4});
    std::unique_ptr<uint8_t[]> second_on_heap(new uint8_t[2]{7, 8});
    const struct
    {
        const char *name;
        uint8_t *first;
        uint8_t *second;
        bool derived;
    } cases[] = {
        {"stack", on_stack, second_on_stack, false},
        {"heap", on_heap.get(), second_on_heap.get(), false},
        {"heap, a class derived from the fixed stream", on_heap.get(), second_on_heap.get(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::unique_ptr<FixedMemoryStream> s(c.derived ? new DerivedFixed(c.first, 4)
                                                           : new FixedMemoryStream(c.first, 4));
            ASSERT_TRUE(s->Seek(3, 0));
            s->SetMemory(c.second, 2);
            EXPECT_EQ(s->GetMemory(false), c.second);
            EXPECT_EQ(s->GetSize(), 2u);
            EXPECT_EQ(s->Tell(), 2u);
            ASSERT_TRUE(s->Seek(0, 0));
            ASSERT_TRUE(s->Write("ab", 2));
            EXPECT_FALSE(s->Write("c", 1));
        }
        c.first[0] = 9;
        EXPECT_EQ(std::vector<uint8_t>(c.first, c.first + 4), std::vector<uint8_t>({9, 2, 3, 4}));
        EXPECT_EQ(std::vector<uint8_t>(c.second, c.second + 2), std::vector<uint8_t>({'a', 'b'}));
    }
    // Both heap arrays are released here, by their owner.
}

TEST(FixedMemoryStream, AfterUnlinkEverythingFails)
{
    uint8_t mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TempDir dir;
    FixedMemoryStream s(mem, 8);
    EXPECT_EQ(s.GetMemory(true), mem);
    // Its sizes stay, since it cannot resize, but it has no memory left.
    EXPECT_EQ(s.GetSize(), 8u);
    EXPECT_EQ(s.GetMemory(false), nullptr);

    uint8_t out[4];
    uint8_t *p = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(s.Read(out, 4));
    EXPECT_FALSE(s.Write(out, 4));
    EXPECT_FALSE(s.FastRead(&p, 1));
    EXPECT_EQ(s.Save(&size), nullptr);
    EXPECT_FALSE(s.SaveToFile(dir.file("x.bin"), false));
    EXPECT_FALSE(dir.exists("x.bin"));
    ASSERT_TRUE(s.Seek(3, 0));
    EXPECT_FALSE(s.Align(16));
    MemoryStream src;
    ASSERT_TRUE(src.Write("abcd", 4));
    ASSERT_TRUE(src.Seek(0, 0));
    EXPECT_FALSE(s.Copy(&src, 4));
    EXPECT_EQ(mem[0], 1);
}

} // namespace
