/*
 * Tests the md5.h routines, with each digest made by Init, then Update, then Final. Md5Hex runs
 * one message through that sequence and returns the 16-byte digest as hex text for comparison with
 * known digests. Other tests feed one message in pieces of many sizes, push the byte count from
 * its low word into its high word, and check that Final wipes the context.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HexText.h"

namespace {

std::string Md5Hex(const std::string &message)
{
    md5_context context;
    __MD5_Init(&context);
    __MD5_Update(&context, message.data(), uint32_t(message.size()));
    uint8_t digest[16];
    __MD5_Final(digest, &context);
    return Hex(digest, sizeof(digest));
}

struct Vector
{
    std::string message;
    const char *digest;
};

TEST(Md5, PublishedAndBlockBoundaryVectors)
{
    // The lengths 55, 56 and 64 sit at the padding edges. A 55-byte message still fits its length
    // into the same 64-byte block, 56 needs a second padding block, and 64 fills one block
    // exactly.
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const Vector &vector : vectors)
        EXPECT_EQ(Md5Hex(vector.message), vector.digest) << "length " << vector.message.size();
}

TEST(Md5, SplitUpdatesMatchOneUpdate)
{
    std::vector<uint8_t> message(1000);
    for (size_t i = 0; i < message.size(); i++)
        message[i] = uint8_t(i * 13 + 5);
    uint8_t expected[16];
    md5_context context;
    __MD5_Init(&context);
    __MD5_Update(&context, message.data(), uint32_t(message.size()));
    __MD5_Final(expected, &context);

    // Steps of 63, 64, 65 and 127 split the data across the 64-byte block edge in different ways.
    // Step 1 feeds each byte alone, and 999 leaves one last byte.
    for (size_t step : {1, 3, 63, 64, 65, 127, 999}) {
        __MD5_Init(&context);
        for (size_t offset = 0; offset < message.size(); offset += step) {
            size_t length = std::min(step, message.size() - offset);
            __MD5_Update(&context, message.data() + offset, uint32_t(length));
        }
        uint8_t digest[16];
        __MD5_Final(digest, &context);
        EXPECT_EQ(Hex(digest, 16), Hex(expected, 16)) << "step " << step;
    }
}

TEST(Md5, ByteCountCarriesIntoHighWordAndFinalWipesContext)
{
    md5_context context;
    __MD5_Init(&context);
    __MD5_Update(&context, "0123456789", 10);
    EXPECT_EQ(context.byte_count_low, 10u);
    EXPECT_EQ(context.byte_count_high, 0u);

    // 64 bytes short of 2^29: one more block wraps the low count.
    context.byte_count_low = 0x1FFFFFC0u;
    uint8_t block[64] = {0};
    __MD5_Update(&context, block, 64);
    // 0x1FFFFFC0 + 64 = 0x20000000, which the low word does not keep, so it drops to 0 and 1 is
    // carried into the high word.
    EXPECT_EQ(context.byte_count_low, 0u);
    EXPECT_EQ(context.byte_count_high, 1u);

    uint8_t digest[16];
    __MD5_Final(digest, &context);
    // Every byte of the context must be zero after Final, so no message state is left behind.
    const md5_context zero = {};
    EXPECT_EQ(0, memcmp(&context, &zero, sizeof(context)));
}

} // namespace
