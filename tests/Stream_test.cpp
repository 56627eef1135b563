/*
 * Checks the code the Stream base class shares with every stream: the order of its virtual slots,
 * Grow's signed resize, Copy's chunked transfer and where it stops on failure, Align's zero
 * padding, and CopyEx with an optional SHA-1 digest and AES-ECB on the input or output side.
 * RecordingStream is used where a test counts the size of each Read, Write and Resize call.
 * MemoryStream is used where the copied bytes themselves are compared. Each test builds its own
 * streams, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MemoryStream.h"
#include "Stream.h"
#include "UtilsAes.h"
#include "UtilsDigest.h"
#include "VirtualSlot.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A stream that keeps only what the shared Stream code needs and records the
// sizes of the transfers it sees. Its size can be set past anything memory
// could hold.
class RecordingStream : public Stream
{
public:
    // Returns the size field, not data.size(), so a test can set a size with no memory behind it,
    // up to UINT64_MAX - 1.
    uint64_t GetSize() const override { return size; }
    // Only records the request and sets size; data is never touched, so resized_to shows exactly
    // what Grow asked for.
    bool Resize(uint64_t new_size) override
    {
        resized_to.push_back(new_size);
        size = new_size;
        return true;
    }
    // The size is recorded before the check, so failed reads show up in reads too; a read past the
    // data fails without moving pos.
    bool Read(void *buf, uint64_t n) override
    {
        reads.push_back(n);
        if (n > data.size() - pos)
            return false;
        memcpy(buf, data.data() + pos, n);
        pos += n;
        return true;
    }
    // Each call is recorded first; once fail_writes_after reaches 0 every later write fails. With
    // fail_writes_after = 1, the first write lands and the second is refused. Bytes are always
    // appended at the end, whatever pos is.
    bool Write(const void *buf, uint64_t n) override
    {
        writes.push_back(n);
        if (fail_writes_after == 0)
            return false;
        fail_writes_after--;
        const uint8_t *bytes = static_cast<const uint8_t *>(buf);
        data.insert(data.end(), bytes, bytes + n);
        pos = data.size();
        return true;
    }
    bool Seek(int64_t, int) override { return false; }
    // Align gets its position from here, not from GetSize: in AlignWritesSingleZeroBytes, size
    // stays 0 while pos is 20, and twelve bytes are still written.
    uint64_t Tell() override { return pos; }

    std::vector<uint8_t> data;
    uint64_t size = 0;
    uint64_t pos = 0;
    // UINT64_MAX allows writes without limit; a smaller value is the number of writes that still
    // succeed.
    uint64_t fail_writes_after = UINT64_MAX;
    std::vector<uint64_t> reads, writes, resized_to;
};

// Byte i is (i * 7 + 3) mod 256, for example 3, 10, 17, so a byte that lands at the wrong offset
// changes the compared data.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

std::vector<uint8_t> Sha1Of(const std::vector<uint8_t> &bytes, size_t n)
{
    std::vector<uint8_t> digest(20);
    Utils::Sha1(bytes.data(), static_cast<uint32_t>(n), digest.data());
    return digest;
}

// A 16-byte key for 128-bit use and a 32-byte one for 256-bit use, so the input and output ciphers
// of CopyEx differ in both key and size.
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kOtherKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

TEST(Stream, VirtualTableIsBaseFilesThenTheStreamOperations)
{
    // BaseFile's ten slots (the destructor's two, then Load to SaveToFile),
    // then the stream's own in this order and nothing more: a class derived
    // from a stream against that table has its own first virtual right
    // after Align.
    const std::vector<long> slots = {
        VirtualSlot(&Stream::Load),   VirtualSlot(&Stream::SaveToFile), VirtualSlot(&Stream::GetSize),
        VirtualSlot(&Stream::Resize), VirtualSlot(&Stream::Grow),       VirtualSlot(&Stream::Read),
        VirtualSlot(&Stream::Write),  VirtualSlot(&Stream::Seek),       VirtualSlot(&Stream::Tell),
        VirtualSlot(&Stream::Copy),   VirtualSlot(&Stream::CopyEx),     VirtualSlot(&Stream::Align),
    };
    // Load at 2 follows the destructor's two slots, SaveToFile at 9 closes slots 0 to 9, and the
    // stream's ten operations fill slots 10 to 19 with no gap.
    EXPECT_EQ(slots, std::vector<long>({2, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(FirstSlotOfADerivedClass<Stream>(), 20);
}

TEST(Stream, GrowResizesBySignedDeltaAndRefusesWrapping)
{
    RecordingStream s;
    s.size = 10;
    EXPECT_TRUE(s.Grow(5));
    EXPECT_TRUE(s.Grow(-15));
    // Resize updates size, so the second call starts from 15 and shrinks to 0.
    EXPECT_EQ(s.resized_to, std::vector<uint64_t>({15, 0}));

    s.size = 3;
    // 3 - 4 would go below zero, so Grow refuses it without calling Resize.
    EXPECT_FALSE(s.Grow(-4));
    EXPECT_FALSE(s.Grow(INT64_MIN));
    s.size = UINT64_MAX - 1;
    // UINT64_MAX - 1 + 2 would wrap around, while + 1 reaches UINT64_MAX exactly.
    EXPECT_FALSE(s.Grow(2));
    EXPECT_TRUE(s.Grow(1));
    EXPECT_EQ(s.resized_to.back(), UINT64_MAX);
    // Only three resizes were recorded, so none of the refused calls reached Resize.
    EXPECT_EQ(s.resized_to.size(), 3u);
}

TEST(Stream, CopyMovesSixteenMebibyteChunks)
{
    RecordingStream src, dst;
    src.data = Pattern(40 * kMiB);
    ASSERT_TRUE(dst.Copy(&src, 40 * kMiB));
    // 40 MiB goes in 16 MiB reads, and the last read is the 8 MiB left over.
    EXPECT_EQ(src.reads, std::vector<uint64_t>({16 * kMiB, 16 * kMiB, 8 * kMiB}));
    EXPECT_EQ(dst.data, src.data);

    RecordingStream empty_dst;
    EXPECT_TRUE(empty_dst.Copy(&src, 0));
    // A size of zero succeeds without a single write.
    EXPECT_TRUE(empty_dst.writes.empty());
}

TEST(Stream, CopyStopsAtTheFirstFailureKeepingWhatWasWritten)
{
    RecordingStream src, dst;
    src.data = Pattern(40 * kMiB);
    dst.fail_writes_after = 1;
    EXPECT_FALSE(dst.Copy(&src, 40 * kMiB));
    // The first 16 MiB chunk was written before the second write failed, and it stays in the
    // target.
    EXPECT_EQ(dst.data.size(), 16 * kMiB);

    RecordingStream short_src, dst2;
    short_src.data = Pattern(10);
    EXPECT_FALSE(dst2.Copy(&short_src, 11));
    // The single 11-byte read fails on a 10-byte source, so no write is attempted.
    EXPECT_TRUE(dst2.writes.empty());
}

TEST(Stream, AlignWritesSingleZeroBytes)
{
    RecordingStream s;
    s.data = Pattern(20);
    s.pos = 20;
    // From position 20, twelve one-byte writes reach 32, the next multiple of 16.
    ASSERT_TRUE(s.Align(16));
    EXPECT_EQ(s.writes, std::vector<uint64_t>(12, 1));
    EXPECT_EQ(s.data.size(), 32u);
    EXPECT_EQ(s.data[31], 0);

    s.writes.clear();
    EXPECT_TRUE(s.Align(16));
    EXPECT_TRUE(s.Align(1));
    // An aligned position, and the alignments 1 and 0, succeed with no write.
    EXPECT_TRUE(s.Align(0));
    EXPECT_TRUE(s.writes.empty());

    s.pos = 33;
    s.fail_writes_after = 0;
    // At 33 the first padding write is refused, and Align reports the failure.
    EXPECT_FALSE(s.Align(16));
}

// CopyEx: size, digest, input cipher, output cipher -> bytes read and written.
TEST(Stream, CopyExTable)
{
    struct Case
    {
        uint64_t size;
        Stream::Hash hash;
        Stream::Cipher in;
        Stream::Cipher out;
        uint64_t read;
        uint64_t written;
    };
    // With AES on the output side, 20 bytes are padded to 32 when written; with AES on the input
    // side, 32 bytes are read to yield 20. In the last row the hash and cipher values are outside
    // the named ones: 20 bytes are read and written unchanged, and the digest is not touched.
    const Case cases[] = {
        {0, Stream::HASH_SHA1, Stream::CIPHER_NONE, Stream::CIPHER_NONE, 0, 0},
        {20, Stream::HASH_SHA1, Stream::CIPHER_NONE, Stream::CIPHER_NONE, 20, 20},
        {20, Stream::HASH_NONE, Stream::CIPHER_NONE, Stream::CIPHER_AES_ECB, 20, 32},
        {20, Stream::HASH_SHA1, Stream::CIPHER_AES_ECB, Stream::CIPHER_NONE, 32, 20},
        {32, Stream::HASH_SHA1, Stream::CIPHER_AES_ECB, Stream::CIPHER_AES_ECB, 32, 32},
        {20, static_cast<Stream::Hash>(2), static_cast<Stream::Cipher>(2), static_cast<Stream::Cipher>(7), 20, 20},
    };

    const std::vector<uint8_t> source_bytes = Pattern(64);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " in " << c.in << " out " << c.out);
        MemoryStream src, dst;
        ASSERT_TRUE(src.Write(source_bytes.data(), source_bytes.size()));
        ASSERT_TRUE(src.Seek(0, 0));

        // Filled with 0xAA so that a digest CopyEx never wrote can be told apart from one it did.
        std::vector<uint8_t> digest(20, 0xAA);
        ASSERT_TRUE(dst.CopyEx(&src, c.size, c.hash, digest.data(), c.in, kKey, 128, c.out, kOtherKey, 256));
        EXPECT_EQ(src.Tell(), c.read);
        EXPECT_EQ(dst.GetSize(), c.written);

        // The digest covers the first size bytes as stored.
        if (c.hash == Stream::HASH_SHA1)
            EXPECT_EQ(digest, Sha1Of(source_bytes, c.size));
        else
            EXPECT_EQ(digest, std::vector<uint8_t>(20, 0xAA));

        std::vector<uint8_t> expected(source_bytes.begin(), source_bytes.begin() + c.read);
        // Widened with zeros so that the output cipher's padding is already in place, then cut to
        // size after decryption. For the AES input row: 32 bytes are decrypted, then 20 are kept.
        expected.resize(std::max(c.read, c.written), 0);
        if (c.in == Stream::CIPHER_AES_ECB)
            Utils::AesEcbDecrypt(expected.data(), c.read, kKey, 128);
        expected.resize(c.size);
        if (c.out == Stream::CIPHER_AES_ECB) {
            expected.resize(c.written, 0);
            Utils::AesEcbEncrypt(expected.data(), expected.size(), kOtherKey, 256);
        }
        uint8_t *mem = dst.GetMemory(false);
        EXPECT_EQ(std::vector<uint8_t>(mem, mem + dst.GetSize()), expected);
    }
}

TEST(Stream, CopyExRoundTripsLargeDataThroughAes)
{
    // The 20-byte tail leaves one partial block; encryption pads it to 16 MiB + 32 bytes.
    const uint64_t size = 16 * kMiB + 20;
    const std::vector<uint8_t> plain = Pattern(size);
    MemoryStream src, encrypted, decrypted;
    ASSERT_TRUE(src.Write(plain.data(), plain.size()));
    ASSERT_TRUE(src.Seek(0, 0));

    std::vector<uint8_t> digest(20);
    ASSERT_TRUE(encrypted.CopyEx(&src, size, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_NONE, nullptr, 0,
                                 Stream::CIPHER_AES_ECB, kKey, 128));
    EXPECT_EQ(encrypted.GetSize(), 16 * kMiB + 32);
    EXPECT_EQ(digest, Sha1Of(plain, size));

    ASSERT_TRUE(encrypted.Seek(0, 0));
    std::vector<uint8_t> encrypted_digest(20);
    ASSERT_TRUE(decrypted.CopyEx(&encrypted, size, Stream::HASH_SHA1, encrypted_digest.data(),
                                 Stream::CIPHER_AES_ECB, kKey, 128, Stream::CIPHER_NONE, nullptr, 0));
    // Decrypting size bytes reads all 16 MiB + 32 padded bytes from the source.
    EXPECT_EQ(encrypted.Tell(), 16 * kMiB + 32);
    EXPECT_EQ(decrypted.GetSize(), size);
    uint8_t *mem = decrypted.GetMemory(false);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), mem));

    // The digest of a decrypting copy is that of the encrypted bytes.
    const uint8_t *enc = encrypted.GetMemory(false);
    // Only the first size bytes of the encrypted data are hashed, not the 12 padding bytes.
    std::vector<uint8_t> enc_bytes(enc, enc + size);
    EXPECT_EQ(encrypted_digest, Sha1Of(enc_bytes, size));
}

TEST(Stream, CopyExFailureLeavesTheDigestAlone)
{
    MemoryStream src, dst;
    ASSERT_TRUE(src.Write("0123456789", 10));
    ASSERT_TRUE(src.Seek(0, 0));
    std::vector<uint8_t> digest(20, 0x55);
    // A decrypting copy of 10 bytes needs 16 from the source.
    EXPECT_FALSE(dst.CopyEx(&src, 10, Stream::HASH_SHA1, digest.data(), Stream::CIPHER_AES_ECB, kKey, 128,
                            Stream::CIPHER_NONE, nullptr, 0));
    EXPECT_EQ(digest, std::vector<uint8_t>(20, 0x55));
    EXPECT_EQ(dst.GetSize(), 0u);
    // After the failure there is no output, and the source position is still 0.
    EXPECT_EQ(src.Tell(), 0u);
}

} // namespace
