/*
 * Checks Utils::CompressZlib and Utils::UncompressZlib against zlib itself. Compress and
 * ReferenceCompress fill a compressBound-sized buffer, one through the wrapper and one through
 * compress(), then trim it to the returned length so the two can be compared byte for byte. The
 * InflateFaults fixture packs one 3000-byte sample in SetUp. Its Inflate helper puts a 0xA5 guard
 * after the room it offers, so any write past the given length is caught. Several tests make a
 * good call after failed ones to show that no failure carries over into the next call.
 */
#include "UtilsZlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The same size and seed always give the same bytes. About one byte in four is random, and the
// rest follow the 7-character pattern by position: i = 9 takes character 9 % 7 = 2.
std::vector<uint8_t> MakeData(size_t size, unsigned seed)
{
    // Text-like data with repeats, so it compresses the way archive data does.
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = (random() % 4 == 0) ? static_cast<uint8_t>(random()) : static_cast<uint8_t>("velmor "[i % 7]);
    return data;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t> &data)
{
    // compressBound is zlib's worst-case size, so a working wrapper never runs out of room here.
    // length goes in as the room and comes back as the bytes written.
    uLongf length = compressBound(data.size());
    std::vector<uint8_t> out(length);
    EXPECT_TRUE(Utils::CompressZlib(out.data(), &length, data.data(), data.size()));
    out.resize(length);
    return out;
}

std::vector<uint8_t> ReferenceCompress(const std::vector<uint8_t> &data)
{
    uLongf length = compressBound(data.size());
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress(out.data(), &length, data.data(), data.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST(UtilsZlib, OutputMatchesCompressOverManyCalls)
{
    // Sizes on both sides of 0x4000, with 0x4000 repeated after smaller ones, check that output
    // does not depend on earlier calls. 0 checks the empty stream, and seed++ gives each size its
    // own data.
    const size_t sizes[] = {0, 1, 100, 0x4000, 0x3fff, 70000, 5, 0x4000};
    unsigned seed = 1;
    for (size_t size : sizes)
    {
        const std::vector<uint8_t> data = MakeData(size, seed++);
        EXPECT_EQ(Compress(data), ReferenceCompress(data)) << "size " << size;
    }
}

TEST(UtilsZlib, RoundTrip)
{
    const std::vector<uint8_t> data = MakeData(0x4000, 7);
    const std::vector<uint8_t> packed = Compress(data);
    std::vector<uint8_t> out(data.size());
    // UncompressZlib takes a uint32_t length where CompressZlib takes a uLongf. It holds the room
    // on entry and the inflated size on success. Window bits 15 select the zlib format.
    uint32_t length = static_cast<uint32_t>(out.size());
    ASSERT_TRUE(Utils::UncompressZlib(out.data(), &length, packed.data(), static_cast<uint32_t>(packed.size()), 15));
    EXPECT_EQ(length, data.size());
    EXPECT_EQ(out, data);
}

TEST(UtilsZlib, EmptyInputGivesValidStream)
{
    const std::vector<uint8_t> packed = Compress({});
    // Even empty input yields a header and a checksum, so the packed stream is never empty.
    ASSERT_FALSE(packed.empty());
    uint8_t out[4];
    uint32_t length = sizeof(out);
    EXPECT_TRUE(Utils::UncompressZlib(out, &length, packed.data(), static_cast<uint32_t>(packed.size()), 15));
    EXPECT_EQ(length, 0u);

    length = 0;
    // A null output with zero room is accepted, since nothing needs to be written.
    EXPECT_TRUE(Utils::UncompressZlib(nullptr, &length, packed.data(), static_cast<uint32_t>(packed.size()), 15));
    EXPECT_EQ(length, 0u);
}

TEST(UtilsZlib, CompressIntoTooSmallBufferFails)
{
    const std::vector<uint8_t> data = MakeData(5000, 3);
    // The 8 bytes of 0xCC past the 16 offered must survive, and length must stay 16 after the
    // failure.
    std::vector<uint8_t> out(16 + 8, 0xCC);
    uLongf length = 16;
    EXPECT_FALSE(Utils::CompressZlib(out.data(), &length, data.data(), data.size()));
    EXPECT_EQ(length, 16u);
    for (size_t i = 16; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xCC);
    // The next call still works and still matches compress().
    EXPECT_EQ(Compress(data), ReferenceCompress(data));
}

class InflateFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = MakeData(3000, 11);
        packed = Compress(data);
    }

    // Inflates into a buffer of room bytes followed by a guard; checks that
    // nothing past the room was written and gives the result and length.
    bool Inflate(const std::vector<uint8_t> &source, uint32_t room, uint32_t &length, int window_bits = 15)
    {
        std::vector<uint8_t> out(room + 64, 0xA5);
        length = room;
        const bool ok = Utils::UncompressZlib(out.data(), &length, source.data(), static_cast<uint32_t>(source.size()),
                                              window_bits);
        for (size_t i = room; i < out.size(); ++i)
            if (out[i] != 0xA5)
            {
                ADD_FAILURE() << "written past the room at " << i;
                break;
            }
        // inflated changes only on success, so after a failure it still holds the last good
        // result.
        if (ok)
            inflated.assign(out.begin(), out.begin() + length);
        return ok;
    }

    std::vector<uint8_t> data, packed, inflated;
};

TEST_F(InflateFaults, RoomOneByteShortFails)
{
    uint32_t length = 0;
    // 3000 bytes into 2999 bytes of room must fail rather than truncate, and length keeps the room
    // it was given.
    const uint32_t room = static_cast<uint32_t>(data.size() - 1);
    EXPECT_FALSE(Inflate(packed, room, length));
    EXPECT_EQ(length, room);
}

TEST_F(InflateFaults, TruncatedDamagedAndBadChecksumFail)
{
    uint32_t length = 0;
    const uint32_t room = static_cast<uint32_t>(data.size());

    // The stream is cut in half, loses one byte of its Adler-32 trailer, has a trailer bit
    // flipped, has its header byte spoiled, or is empty. Each must fail.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_FALSE(Inflate(cut, room, length));
    EXPECT_EQ(length, room);

    std::vector<uint8_t> no_checksum(packed.begin(), packed.end() - 1);
    EXPECT_FALSE(Inflate(no_checksum, room, length));

    std::vector<uint8_t> bad_checksum = packed;
    bad_checksum.back() ^= 0x01;
    EXPECT_FALSE(Inflate(bad_checksum, room, length));

    std::vector<uint8_t> bad_header = packed;
    bad_header[0] ^= 0xFF;
    EXPECT_FALSE(Inflate(bad_header, room, length));

    EXPECT_FALSE(Inflate({}, room, length));
    EXPECT_EQ(length, room);

    // The stream is usable again after every failure.
    EXPECT_TRUE(Inflate(packed, room, length));
    EXPECT_EQ(inflated, data);
}

TEST_F(InflateFaults, RandomDamageNeverEscapesTheBuffers)
{
    std::mt19937 random(5);
    const uint32_t room = static_cast<uint32_t>(data.size());
    // There are 300 seeded rounds, each flipping 1 to 4 bytes by a nonzero XOR, so each flip
    // changes its byte, and then cutting the stream to 1..size bytes. Success is allowed, but the
    // guard and the length bound must hold.
    for (int round = 0; round < 300; ++round)
    {
        std::vector<uint8_t> damaged = packed;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        damaged.resize(1 + random() % damaged.size());
        uint32_t length = 0;
        if (Inflate(damaged, room, length))
        {
            EXPECT_LE(length, room);
        }
    }
}

TEST_F(InflateFaults, TrailingBytesAreIgnored)
{
    std::vector<uint8_t> padded = packed;
    padded.insert(padded.end(), {1, 2, 3, 4, 5});
    uint32_t length = 0;
    // The five bytes after the trailer are not part of the stream, so length is still exactly 3000
    // despite the 100 spare bytes.
    ASSERT_TRUE(Inflate(padded, static_cast<uint32_t>(data.size() + 100), length));
    EXPECT_EQ(length, data.size());
    EXPECT_EQ(inflated, data);
}

TEST_F(InflateFaults, WindowBitsSelectTheFormat)
{
    // Raw deflate and gzip made with zlib directly, then read with -15 and 31,
    // alternating with the zlib format on the same thread.
    for (int bits : {-15, 31, 15})
    {
        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        // -15 makes raw deflate, 31 (15 + 16) makes gzip and 15 makes the zlib format. Each stream
        // must read back with its own bits and be refused as the other of 15 and -15.
        ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<uint8_t> out(compressBound(data.size()) + 32);
        stream.next_in = data.data();
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        out.resize(stream.total_out);
        deflateEnd(&stream);

        uint32_t length = 0;
        ASSERT_TRUE(Inflate(out, static_cast<uint32_t>(data.size()), length, bits)) << bits;
        EXPECT_EQ(inflated, data);
        EXPECT_FALSE(Inflate(out, static_cast<uint32_t>(data.size()), length, bits == 15 ? -15 : 15)) << bits;
    }
    uint32_t length = 0;
    // 99 is outside zlib's accepted window-bits values, so the call fails. The call with 15 then
    // shows that nothing was left broken.
    EXPECT_FALSE(Inflate(packed, static_cast<uint32_t>(data.size()), length, 99));
    EXPECT_TRUE(Inflate(packed, static_cast<uint32_t>(data.size()), length, 15));
}

} // namespace
