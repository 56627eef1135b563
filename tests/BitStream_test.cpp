/*
 * Tests BitStream and FixedBitStream, bit-addressed streams over a byte array. The Probe template
 * exposes their protected position, size and capacity counters, kept both in bits and rounded up
 * to bytes. Bits are numbered from the most significant bit of each byte, so writing n bits takes
 * the top n bits of the source. BitStream grows memory of its own; FixedBitStream works in the
 * caller's memory, never grows or resizes, and leaves that memory to the caller. Each failing call
 * is checked to leave position, size and bytes unchanged, including with overflowing counts and
 * sources inside the stream's own memory.
 */
#include "BitStream.h"
#include "FixedBitStream.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "VirtualSlot.h"

namespace {

// Opens the stream's bookkeeping to the tests.
template <typename Base>
struct Probe : Base {
    using Base::Base;
    using Base::capacity_bits;
    using Base::capacity_bytes;
    using Base::mem_buffer;
    using Base::pos_bits;
    using Base::pos_bytes;
    using Base::size_bits;
    using Base::size_bytes;
};
using BitProbe = Probe<BitStream>;
using FixedProbe = Probe<FixedBitStream>;

} // namespace

// Writing 3 bits of 0xA0 stores its top bits 101, and the first write allocates 1024 bits (128
// bytes). Reading them into 0xFF replaces only its top 3 bits: 101 followed by the untouched 11111
// gives 0xBF.
TEST(BitStream, PartialByteWriteAndReadTouchOnlyTheirBits)
{
    BitProbe stream;
    const uint8_t source = 0xA0;
    ASSERT_TRUE(stream.Write(&source, 3));
    EXPECT_EQ(stream.size_bits, 3u);
    EXPECT_EQ(stream.size_bytes, 1u);
    EXPECT_EQ(stream.pos_bits, 3u);
    EXPECT_EQ(stream.capacity_bits, 1024u);
    EXPECT_EQ(stream.capacity_bytes, 128u);
    EXPECT_EQ(stream.GetMemory(false)[0], 0xA0);

    ASSERT_TRUE(stream.Seek(0, 0));
    uint8_t dest = 0xFF;
    ASSERT_TRUE(stream.Read(&dest, 3));
    EXPECT_EQ(dest, 0xBF);
    EXPECT_EQ(stream.pos_bits, 3u);
}

TEST(BitStream, FieldsCrossingByteBoundariesRoundTrip)
{
    BitStream stream;
    // 5 bits of 10110, then 11 bits of 10011110001, then 1 bit of 1.
    const uint8_t a = 0xB0, b[2] = {0x9E, 0x20}, c = 0x80;
    ASSERT_TRUE(stream.Write(&a, 5));
    ASSERT_TRUE(stream.Write(b, 11));
    ASSERT_TRUE(stream.Write(&c, 1));
    const uint8_t *mem = stream.GetMemory(false);
    EXPECT_EQ(mem[0], 0xB4);  // 10110 100
    EXPECT_EQ(mem[1], 0xF1);  // 11110001
    EXPECT_EQ(mem[2], 0x80);  // 1

    // Reading from bit 5 realigns the 11 bits to the start of the destination, so the low 5 bits
    // of back[1] keep their zero.
    ASSERT_TRUE(stream.Seek(5, 0));
    uint8_t back[2] = {0, 0};
    ASSERT_TRUE(stream.Read(back, 11));
    EXPECT_EQ(back[0], 0x9E);
    EXPECT_EQ(back[1], 0x20);
}

// Zeroing bits 6-9 of sixteen set bits clears the low two bits of byte 0 (0xFC) and the top two of
// byte 1 (0x3F). The end is then still at bit 16 with nothing left to read, so an overwrite inside
// does not grow the size.
TEST(BitStream, OverwriteInsideKeepsNeighbouringBitsAndSize)
{
    BitStream stream;
    const uint8_t ones[2] = {0xFF, 0xFF};
    ASSERT_TRUE(stream.Write(ones, 16));
    ASSERT_TRUE(stream.Seek(6, 0));
    const uint8_t zeros = 0x00;
    ASSERT_TRUE(stream.Write(&zeros, 4));
    const uint8_t *mem = stream.GetMemory(false);
    EXPECT_EQ(mem[0], 0xFC);
    EXPECT_EQ(mem[1], 0x3F);
    ASSERT_TRUE(stream.Seek(0, 2));
    uint8_t dummy;
    EXPECT_FALSE(stream.Read(&dummy, 1));
}

// A first write of 1030 bits allocates just enough, rounded to whole bytes: 1032 bits, 129 bytes.
// Once 1024 bits fill the default capacity exactly, one more bit takes it to 2048 and keeps the
// old bytes.
TEST(BitStream, GrowthSteps)
{
    {
        BitProbe stream;
        std::vector<uint8_t> source(129, 0x5A);
        ASSERT_TRUE(stream.Write(source.data(), 1030));
        EXPECT_EQ(stream.capacity_bits, 1032u);
        EXPECT_EQ(stream.capacity_bytes, 129u);
        EXPECT_EQ(stream.size_bytes, 129u);
    }
    {
        BitProbe stream;
        std::vector<uint8_t> source(128);
        for (size_t i = 0; i < source.size(); i++)
            source[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_TRUE(stream.Write(source.data(), 1024));
        EXPECT_EQ(stream.capacity_bits, 1024u);
        const uint8_t one = 0x80;
        ASSERT_TRUE(stream.Write(&one, 1));
        EXPECT_EQ(stream.capacity_bits, 2048u);
        EXPECT_EQ(stream.capacity_bytes, 256u);
        EXPECT_EQ(stream.size_bits, 1025u);
        EXPECT_EQ(memcmp(stream.mem_buffer, source.data(), 128), 0);
        EXPECT_EQ(stream.mem_buffer[128], 0x80);
        // Beyond the size the fresh memory is zero.
        EXPECT_EQ(stream.mem_buffer[255], 0x00);
    }
}

// Origin 0 counts from the start, 1 from the position, 2 from the end, and pos_bytes is pos_bits /
// 8, so bit 9 lies in byte 1 and bit 7 in byte 0. The position may reach the end (16) but not pass
// it or go below zero (12 - 13). An unknown origin fails, and a failed seek leaves the position at
// 12.
TEST(BitStream, SeekOriginsAndLimits)
{
    BitProbe stream;
    const uint8_t source[2] = {0x12, 0x34};
    ASSERT_TRUE(stream.Write(source, 16));

    ASSERT_TRUE(stream.Seek(9, 0));
    EXPECT_EQ(stream.pos_bits, 9u);
    EXPECT_EQ(stream.pos_bytes, 1u);
    ASSERT_TRUE(stream.Seek(-2, 1));
    EXPECT_EQ(stream.pos_bits, 7u);
    EXPECT_EQ(stream.pos_bytes, 0u);
    ASSERT_TRUE(stream.Seek(-4, 2));
    EXPECT_EQ(stream.pos_bits, 12u);

    EXPECT_FALSE(stream.Seek(17, 0));
    EXPECT_FALSE(stream.Seek(1, 2));
    EXPECT_FALSE(stream.Seek(-13, 1));
    EXPECT_FALSE(stream.Seek(0, 3));
    EXPECT_EQ(stream.pos_bits, 12u);
    ASSERT_TRUE(stream.Seek(16, 0));
}

// An empty stream refuses even a zero-bit read, while a stream with data accepts one. Five bits
// from position 4 overrun the 8-bit size, and UINT64_MAX must not wrap around; neither touches
// dest or the position.
TEST(BitStream, ReadFailuresLeavePositionAndDestination)
{
    BitProbe empty;
    uint8_t dest = 0x55;
    EXPECT_FALSE(empty.Read(&dest, 0));
    EXPECT_FALSE(empty.Read(&dest, 1));

    BitProbe stream;
    const uint8_t source = 0xF0;
    ASSERT_TRUE(stream.Write(&source, 8));
    ASSERT_TRUE(stream.Seek(4, 0));
    EXPECT_TRUE(stream.Read(&dest, 0));
    EXPECT_FALSE(stream.Read(&dest, 5));
    EXPECT_FALSE(stream.Read(&dest, UINT64_MAX));
    EXPECT_EQ(dest, 0x55);
    EXPECT_EQ(stream.pos_bits, 4u);
}

// 8 + UINT64_MAX overflows 64 bits. Both the write and Resize must be refused instead of wrapping
// to a small size, leaving the counters and the 1024-bit capacity as they were.
TEST(BitStream, CountsNearTwoToThe64FailWithoutWrapping)
{
    BitProbe stream;
    const uint8_t source = 0xFF;
    ASSERT_TRUE(stream.Write(&source, 8));
    EXPECT_FALSE(stream.Write(&source, UINT64_MAX));
    EXPECT_FALSE(stream.Resize(UINT64_MAX));
    EXPECT_EQ(stream.size_bits, 8u);
    EXPECT_EQ(stream.pos_bits, 8u);
    EXPECT_EQ(stream.capacity_bits, 1024u);
}

// Shrinking to 5 bits keeps one byte of size and pulls the position from 12 back to the new end,
// while the capacity stays. Resizing to zero frees the memory and clears the capacity.
TEST(BitStream, ShrinkMovesPositionAndKeepsMemory)
{
    BitProbe stream;
    const uint8_t source[2] = {0xFF, 0xFF};
    ASSERT_TRUE(stream.Write(source, 12));
    ASSERT_TRUE(stream.Resize(5));
    EXPECT_EQ(stream.size_bits, 5u);
    EXPECT_EQ(stream.size_bytes, 1u);
    EXPECT_EQ(stream.pos_bits, 5u);
    EXPECT_EQ(stream.pos_bytes, 0u);
    EXPECT_EQ(stream.capacity_bits, 1024u);

    ASSERT_TRUE(stream.Resize(0));
    EXPECT_EQ(stream.mem_buffer, nullptr);
    EXPECT_EQ(stream.size_bits, 0u);
    EXPECT_EQ(stream.capacity_bits, 0u);
}

// GetMemory(true) returns the array and detaches it. The stream forgets memory, size and capacity,
// and the caller must delete[] it. With no memory it returns nullptr.
TEST(BitStream, GetMemoryUnlinkHandsOverTheArray)
{
    BitProbe stream;
    EXPECT_EQ(stream.GetMemory(true), nullptr);

    const uint8_t source = 0xC3;
    ASSERT_TRUE(stream.Write(&source, 8));
    uint8_t *memory = stream.GetMemory(true);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory[0], 0xC3);
    EXPECT_EQ(stream.GetMemory(false), nullptr);
    EXPECT_EQ(stream.size_bits, 0u);
    EXPECT_EQ(stream.capacity_bytes, 0u);
    delete[] memory;

    // The stream starts afresh after the hand-over.
    ASSERT_TRUE(stream.Write(&source, 4));
    EXPECT_EQ(stream.size_bits, 4u);
}

TEST(BitStream, VirtualTableIsBaseFilesThenResizeReadWrite)
{
    // BaseFile's ten slots (the destructor's two, then Load to SaveToFile),
    // then Resize, Read and Write and nothing more: a class derived from a
    // bit stream against that table has its own first virtual right after
    // Write. The fixed stream only overrides.
    constexpr long kBaseFileSlots = 10;
    EXPECT_EQ(VirtualSlot(&BitStream::Load), 2);
    EXPECT_EQ(VirtualSlot(&BitStream::SaveToFile), kBaseFileSlots - 1);
    EXPECT_EQ(VirtualSlot(&BitStream::Resize), kBaseFileSlots);
    EXPECT_EQ(VirtualSlot(&BitStream::Read), kBaseFileSlots + 1);
    EXPECT_EQ(VirtualSlot(&BitStream::Write), kBaseFileSlots + 2);
    // Seek and GetMemory are expected to give -1, as members that take no table slot.
    EXPECT_EQ(VirtualSlot(&BitStream::Seek), -1);
    EXPECT_EQ(VirtualSlot(&BitStream::GetMemory), -1);
    // Both stream classes leave slot 13 as the first one for a class derived from them.
    EXPECT_EQ(FirstSlotOfADerivedClass<BitStream>(), kBaseFileSlots + 3);
    EXPECT_EQ(FirstSlotOfADerivedClass<FixedBitStream>(), kBaseFileSlots + 3);
}

// Twelve bits over a 2-byte array round to 2 bytes and a 16-bit capacity, yet writes are limited
// by the 12-bit size. A 4-bit write at bit 12 fails and leaves byte 1 untouched, while one at bit
// 8 fits. Resize to 4 or to 0 is refused.
TEST(FixedBitStream, NeverGrowsPastItsSize)
{
    uint8_t memory[2] = {0x00, 0x00};
    FixedProbe stream(memory, 12);
    EXPECT_EQ(stream.size_bytes, 2u);
    EXPECT_EQ(stream.capacity_bits, 16u);
    EXPECT_EQ(stream.capacity_bytes, 2u);

    const uint8_t nibble = 0xF0;
    ASSERT_TRUE(stream.Seek(12, 0));
    EXPECT_FALSE(stream.Write(&nibble, 4));
    EXPECT_EQ(stream.pos_bits, 12u);
    EXPECT_EQ(memory[1], 0x00);

    ASSERT_TRUE(stream.Seek(8, 0));
    ASSERT_TRUE(stream.Write(&nibble, 4));
    EXPECT_EQ(memory[1], 0xF0);

    EXPECT_FALSE(stream.Resize(4));
    EXPECT_FALSE(stream.Resize(0));
    EXPECT_EQ(stream.size_bits, 12u);
}

// On a fixed stream GetMemory(true) hands back the caller's own pointer. Unlike BitStream, the
// size stays at 16 bits, but every later read or write fails.
TEST(FixedBitStream, LeavesCallerMemoryAliveAndRefusesAfterUnlink)
{
    std::vector<uint8_t> memory = {0xAB, 0xCD};
    {
        FixedProbe stream(memory.data(), 16);
        uint8_t dest = 0;
        ASSERT_TRUE(stream.Read(&dest, 8));
        EXPECT_EQ(dest, 0xAB);
        EXPECT_EQ(stream.GetMemory(true), memory.data());
        EXPECT_EQ(stream.size_bits, 16u);
        ASSERT_TRUE(stream.Seek(0, 0));
        EXPECT_FALSE(stream.Read(&dest, 1));
        EXPECT_FALSE(stream.Write(&dest, 1));
    }
    {
        FixedBitStream stream(memory.data(), 16);
    }
    // Still ours: the destructors freed nothing (ASan would catch it).
    memory[0] = 0x01;
    EXPECT_EQ(memory[1], 0xCD);
}

TEST(BitStream, SourceInsideItsOwnMemory)
{
    // A growing write moves the memory: the source must be read before.
    BitProbe s;
    // 37 is odd, so i*37+1 gives each of the 128 bytes a different value and a misplaced byte
    // shows.
    std::vector<uint8_t> pattern(128);
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = uint8_t(i * 37 + 1);
    ASSERT_TRUE(s.Write(pattern.data(), 1024));
    ASSERT_EQ(s.capacity_bits, 1024u);
    // At full capacity, copying the stream's first 16 bits onto its end forces growth. The result
    // must equal pattern[0] and pattern[1], which holds only if the source was read before the old
    // memory was replaced.
    ASSERT_TRUE(s.Write(s.GetMemory(false), 16));
    EXPECT_EQ(s.size_bits, 1040u);
    EXPECT_EQ(s.mem_buffer[128], pattern[0]);
    EXPECT_EQ(s.mem_buffer[129], pattern[1]);

    // Overlapping within the memory: bits land as they were before the write.
    BitProbe t;
    ASSERT_TRUE(t.Write(pattern.data(), 64));
    ASSERT_TRUE(t.Seek(4, 0));
    ASSERT_TRUE(t.Write(t.GetMemory(false), 40));
    // Forty bits written from bit 0 onto bit 4 overlap their own source. The expected value keeps
    // the top nibble, shifts the next 40 bits down by 4 and keeps the low 20 bits, as if the
    // source had been copied out first.
    const uint64_t expected = (uint64_t(pattern[0]) << 56 | uint64_t(pattern[1]) << 48 | uint64_t(pattern[2]) << 40 |
                               uint64_t(pattern[3]) << 32 | uint64_t(pattern[4]) << 24 | uint64_t(pattern[5]) << 16 |
                               uint64_t(pattern[6]) << 8 | uint64_t(pattern[7]));
    const uint64_t moved = (expected & 0xF000000000000000ull) | ((expected >> 4) & 0x0FFFFFFFFFF00000ull) |
                           (expected & 0x00000000000FFFFFull);
    uint64_t got = 0;
    for (int i = 0; i < 8; i++)
        got = got << 8 | t.mem_buffer[i];
    EXPECT_EQ(got, moved);

    // A source that starts inside but runs past the memory is refused,
    // whether the write would grow the stream or stay inside it.
    struct RunsPast {
        uint64_t pos, source_byte, count;
    };
    // Each source starts inside the 128 bytes but its count reaches past byte 127. Byte 127 with 9
    // or 16 bits needs byte 128, byte 0 with 1025 bits needs 129 bytes, and byte 64 with 520 bits
    // needs bytes 64-128. Positions 1024, 1016 and 100 make the write grow the stream; position 0
    // keeps it inside.
    for (const RunsPast c : {RunsPast{1024, 127, 16}, RunsPast{0, 127, 16}, RunsPast{1016, 127, 16},
                             RunsPast{0, 127, 9}, RunsPast{100, 0, 1025}, RunsPast{0, 64, 520}}) {
        BitProbe u;
        ASSERT_TRUE(u.Write(pattern.data(), 1024));
        ASSERT_TRUE(u.Seek(static_cast<int64_t>(c.pos), 0));
        EXPECT_FALSE(u.Write(u.GetMemory(false) + c.source_byte, c.count))
            << "bit " << c.pos << ", source byte " << c.source_byte << ", " << c.count << " bits";
        // A refused write changes nothing: size, position and all 128 bytes stay as written.
        EXPECT_EQ(u.size_bits, 1024u);
        EXPECT_EQ(u.pos_bits, c.pos);
        EXPECT_EQ(std::vector<uint8_t>(u.mem_buffer, u.mem_buffer + 128), pattern);
    }

    // Up to its last bit the memory is a valid source.
    BitProbe v;
    ASSERT_TRUE(v.Write(pattern.data(), 1024));
    ASSERT_TRUE(v.Seek(0, 0));
    // Byte 127 with exactly 8 bits ends on the memory's last bit, so it is accepted.
    ASSERT_TRUE(v.Write(v.GetMemory(false) + 127, 8));
    EXPECT_EQ(v.mem_buffer[0], pattern[127]);
    EXPECT_EQ(v.size_bits, 1024u);
}

namespace {

// Bit i of buf as the streams number them.
bool BitOf(const std::vector<uint8_t> &buf, size_t i)
{
    // Bit 0 is the most significant bit of byte 0, as the streams place them: i = 10 is mask 0x20
    // of byte 1.
    return (buf[i / 8] >> (7 - i % 8)) & 1;
}

} // namespace

TEST(FixedBitStream, WritesFromAnyPartOfTheCallersMemory)
{
    // The stream covers bytes 0..49 of a 100-byte buffer; the source starts
    // at every byte of the buffer, the position at every bit of the stream.
    // The caller's memory goes on past the stream's, and source and target
    // may overlap: the result is that of copying the source bits first.
    std::vector<uint8_t> initial(100);
    for (size_t i = 0; i < initial.size(); i++)
        initial[i] = static_cast<uint8_t>(i * 151 + 7);
    const uint64_t stream_bits = 400;

    for (size_t source_at = 0; source_at < initial.size(); source_at++) {
        for (uint64_t pos = 0; pos <= stream_bits; pos++) {
            for (uint64_t count : {uint64_t(1), uint64_t(13), uint64_t(80)}) {
                // Sources that would read past the 100-byte buffer itself are skipped.
                if (source_at * 8 + count > initial.size() * 8)
                    continue;
                // Whether a write may succeed depends only on it ending within the 400-bit stream,
                // not on where the source lies.
                const bool fits = pos + count <= stream_bits;
                std::vector<uint8_t> expected = initial;
                if (fits) {
                    // The expected bytes are built from the untouched initial copy, which is the
                    // copy-the-source-first result even when source and target overlap.
                    for (uint64_t i = 0; i < count; i++) {
                        const uint8_t mask = static_cast<uint8_t>(0x80 >> ((pos + i) % 8));
                        if (BitOf(initial, source_at * 8 + i))
                            expected[(pos + i) / 8] |= mask;
                        else
                            expected[(pos + i) / 8] &= static_cast<uint8_t>(~mask);
                    }
                }

                std::vector<uint8_t> buf = initial;
                // A fresh copy each round, since the write changes buf.
                FixedProbe stream(buf.data(), stream_bits);
                ASSERT_TRUE(stream.Seek(static_cast<int64_t>(pos), 0));
                ASSERT_EQ(stream.Write(buf.data() + source_at, count), fits)
                    << "source byte " << source_at << ", bit " << pos << ", " << count << " bits";
                ASSERT_EQ(buf, expected) << "source byte " << source_at << ", bit " << pos << ", " << count << " bits";
                // A refused write leaves the position where the seek put it.
                EXPECT_EQ(stream.pos_bits, fits ? pos + count : pos);
                EXPECT_EQ(stream.size_bits, stream_bits);
            }
        }
    }
}
