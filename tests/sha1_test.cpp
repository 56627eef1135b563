/*
 * Checks the sha1 functions against known digests. Each hash runs Init, one or more Update calls,
 * then Final. The cases cover lengths around the 64-byte block edge, a million bytes, and split
 * updates that must equal one update. They also check the 64-bit bit counter's carry, that Final
 * zeroes the context, and a single update of 2^32 - 1 bytes. Update takes a 32-bit length, so that
 * largest input comes from a mapping that shows one small zero file again and again.
 */
#include "sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HexText.h"
#include "TestPlatform.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Hashes the whole string in one Init/Update/Final pass and returns the 20-byte digest as hex
// text.
std::string Sha1Hex(const std::string &message)
{
    sha1_context context;
    __SHA1_Init(&context);
    __SHA1_Update(&context, message.data(), uint32_t(message.size()));
    uint8_t digest[20];
    __SHA1_Final(&context, digest);
    return Hex(digest, sizeof(digest));
}

struct Vector
{
    std::string message;
    const char *digest;
};

TEST(Sha1, PublishedAndBlockBoundaryVectors)
{
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // 55 bytes fit the padding into one block, 56 need a second, 64 fill one exactly.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Vector &vector : vectors)
        EXPECT_EQ(Sha1Hex(vector.message), vector.digest) << "length " << vector.message.size();
}

TEST(Sha1, OneMillionA)
{
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, SplitUpdatesMatchOneUpdate)
{
    std::vector<uint8_t> message(1000);
    for (size_t i = 0; i < message.size(); i++)
        message[i] = uint8_t(i * 7 + 3);
    uint8_t expected[20];
    sha1_context context;
    __SHA1_Init(&context);
    __SHA1_Update(&context, message.data(), uint32_t(message.size()));
    __SHA1_Final(&context, expected);

    // Steps below, at and above the 64-byte block leave partial blocks pending, fill blocks
    // exactly, or cross block edges. With 999, a final 1-byte update remains.
    for (size_t step : {1, 3, 63, 64, 65, 127, 999}) {
        __SHA1_Init(&context);
        for (size_t offset = 0; offset < message.size(); offset += step) {
            // The last piece is shorter when the step does not divide 1000; with step 3, it is 1
            // byte at offset 999.
            size_t length = std::min(step, message.size() - offset);
            __SHA1_Update(&context, message.data() + offset, uint32_t(length));
        }
        uint8_t digest[20];
        __SHA1_Final(&context, digest);
        EXPECT_EQ(Hex(digest, 20), Hex(expected, 20)) << "step " << step;
    }
}

TEST(Sha1, BitLengthCarriesIntoHighWordAndFinalWipesContext)
{
    sha1_context context;
    __SHA1_Init(&context);
    __SHA1_Update(&context, "0123456789", 10);
    // bit_length holds two 32-bit words, low word first; 10 bytes make 80 bits, and they stay in
    // pending because no block is full yet.
    EXPECT_EQ(context.bit_length[0], 80u);
    EXPECT_EQ(context.bit_length[1], 0u);
    EXPECT_EQ(0, memcmp(context.pending, "0123456789", 10));

    // 512 bits short of 2^32: one more block wraps the low word.
    context.bit_length[0] = 0xFFFFFE00u;
    uint8_t block[64] = {0};
    // 64 bytes add 512 bits: 0xFFFFFE00 + 0x200 = 2^32, so the low word wraps to 0 and the carry
    // sets the high word to 1.
    __SHA1_Update(&context, block, 64);
    EXPECT_EQ(context.bit_length[0], 0u);
    EXPECT_EQ(context.bit_length[1], 1u);

    uint8_t digest[20];
    __SHA1_Final(&context, digest);
    // After Final, every byte of the context must equal a value-initialised context, that is, all
    // zero.
    const sha1_context zero = {};
    EXPECT_EQ(0, memcmp(&context, &zero, sizeof(context)));
}

#ifndef _WIN32
// 4 GiB of zero bytes that take 1 MiB of memory: one small zero file mapped
// again and again, side by side.
class RepeatedZeros
{
public:
    // Every mapping of the file covers this many bytes, and the file is sized to match, so each
    // piece reads as zeros.
    static constexpr size_t kPiece = 1 << 20;

    explicit RepeatedZeros(size_t size) : size_(size)
    {
        // On any failure, ok_ stays false and the test skips instead of failing.
        const int fd = memfd_create("zeros", MFD_CLOEXEC);
        if (fd < 0)
            return;
        void *area = MAP_FAILED;
        if (ftruncate(fd, kPiece) == 0)
            area = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area != MAP_FAILED) {
            area_ = static_cast<uint8_t *>(area);
            bool mapped = true;
            // For 0xFFFFFFFF bytes this makes 4096 mappings: 4095 full pieces and a last one of 1
            // MiB minus one byte.
            for (size_t at = 0; mapped && at < size; at += kPiece) {
                const size_t length = std::min(kPiece, size - at);
                mapped = mmap(area_ + at, length, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
            }
            ok_ = mapped;
        }
        // The descriptor can be closed here because the mappings keep the file alive.
        close(fd);
    }
    ~RepeatedZeros()
    {
        // One munmap over the full range removes every piece mapping at once.
        if (area_)
            munmap(area_, size_);
    }
    bool ok() const { return ok_; }
    const uint8_t *data() const { return area_; }

private:
    size_t size_;
    uint8_t *area_ = nullptr;
    bool ok_ = false;
};
#endif

TEST(Sha1, OneUpdateNearFourGibibytesAfterPendingBytes)
{
    SKIP_ON_WINDOWS("4 GiB of address space over one small mapped file");
#ifndef _WIN32
    // One pending byte, then 2^32 - 1 bytes in one update: together exactly 2^32.
    const size_t length = 0xFFFFFFFFu;
    RepeatedZeros zeros(length);
    if (!zeros.ok())
        GTEST_SKIP() << "cannot map 4 GiB of address space";
    sha1_context context;
    __SHA1_Init(&context);
    // The single pending byte means the large update starts partway into a block, so it must first
    // top up the pending block.
    __SHA1_Update(&context, "a", 1);
    // The length fits uint32_t exactly. Together with the first byte that makes 2^32 bytes, or
    // 2^35 bits, so the high counter word ends at 8.
    __SHA1_Update(&context, zeros.data(), uint32_t(length));
    uint8_t digest[20];
    __SHA1_Final(&context, digest);
    EXPECT_EQ(Hex(digest, 20), "8c44315959f83c84a2b5501541eee2b3a666e416");
#endif
}

} // namespace
