// The fingerprint of an index: the same for a buffer and for a stream of the
// same bytes, whatever the size, and another one after any change.
#include "RdbIndexFingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryStream.h"

namespace {

std::vector<uint8_t> Bytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 7;
    for (uint8_t &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

RdbIndexFingerprint OfStream(const std::vector<uint8_t> &bytes)
{
    MemoryStream stream;
    if (!bytes.empty()) {
        EXPECT_TRUE(stream.Write(bytes.data(), bytes.size()));
    }
    RdbIndexFingerprint fingerprint;
    EXPECT_TRUE(RdbIndexFingerprint::OfStream(&stream, &fingerprint));
    return fingerprint;
}

TEST(RdbIndexFingerprint, ABufferAndAStreamAgreeAndEveryChangeShows)
{
    const size_t kBlock = 1u << 20;
    // Sizes around the 32-byte rounds, the 8-byte words and the blocks.
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{45}, kBlock - 1, kBlock,
                        kBlock + 1, 3 * kBlock + 37}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = Bytes(size);
        const RdbIndexFingerprint whole = RdbIndexFingerprint::Of(bytes.data(), bytes.size());
        EXPECT_EQ(whole.size(), size);
        EXPECT_TRUE(whole == OfStream(bytes));

        // One bit in the first byte, in a round, in the tail, in a later block, in the last byte.
        for (size_t at : {size_t{0}, size / 3, size - size % 32, kBlock + 5, size - 1}) {
            if (at >= size)
                continue;
            bytes[at] ^= 0x10;
            EXPECT_TRUE(whole != RdbIndexFingerprint::Of(bytes.data(), bytes.size())) << "changed at " << at;
            bytes[at] ^= 0x10;
        }
        // The same bytes with a zero byte more.
        bytes.push_back(0);
        EXPECT_TRUE(whole != RdbIndexFingerprint::Of(bytes.data(), bytes.size()));
    }
}

} // namespace
