/*
 * Checks the rijndael key-schedule and single-block functions against known answers. For 128-,
 * 192- and 256-bit keys, setup must return the round count, and that count is passed to the
 * matching encrypt or decrypt call. One shared schedule buffer is filled by the encrypt setup and
 * then refilled by the decrypt setup, so each setup must run right before its own operation. The
 * last round key of one 128-bit schedule is checked word by word, and any other key size must make
 * both setups return 0.
 */
#include "rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HexText.h"

namespace {

// One case: the key size in bits, the round count setup must return for it, and the key and the
// expected ciphertext as hex text.
struct Vector
{
    int key_bits;
    int rounds;
    const char *key;
    const char *ciphertext;
};

// FIPS-197 appendix C, plaintext 00112233445566778899aabbccddeeff.
const Vector kVectors[] = {
    {128, 10, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, 12, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, 14, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Rijndael, EncryptsAndDecryptsFips197Vectors)
{
    const std::vector<uint8_t> plaintext = FromHex("00112233445566778899aabbccddeeff");
    for (const Vector &vector : kVectors) {
        SCOPED_TRACE(vector.key_bits);
        const std::vector<uint8_t> key = FromHex(vector.key);
        const std::vector<uint8_t> expected = FromHex(vector.ciphertext);
        uint32_t schedule[RIJNDAEL_MAX_SCHEDULE_WORDS];

        // ASSERT stops the case here, because every later call takes its round count from this
        // check.
        ASSERT_EQ(rijndaelSetupEncrypt(schedule, key.data(), vector.key_bits), vector.rounds);
        uint8_t block[16];
        rijndaelEncrypt(schedule, vector.rounds, plaintext.data(), block);
        EXPECT_EQ(0, memcmp(block, expected.data(), 16));

        // The decrypt setup overwrites the encrypt schedule in the same buffer, so decryption
        // never sees the encrypt schedule.
        ASSERT_EQ(rijndaelSetupDecrypt(schedule, key.data(), vector.key_bits), vector.rounds);
        // In place: input and output are the same block.
        rijndaelDecrypt(schedule, vector.rounds, block, block);
        EXPECT_EQ(0, memcmp(block, plaintext.data(), 16));
    }
}

TEST(Rijndael, ExpandsTheLastRoundKeyOfFips197)
{
    // FIPS-197 appendix A.1: w[40..43] for the key 2b7e1516...
    const std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    uint32_t schedule[RIJNDAEL_MAX_SCHEDULE_WORDS];
    // A 128-bit key with 10 rounds needs 4 × (10 + 1) = 44 schedule words, so words 40 to 43 form
    // the last round key.
    ASSERT_EQ(rijndaelSetupEncrypt(schedule, key.data(), 128), 10);
    EXPECT_EQ(schedule[40], 0xd014f9a8u);
    EXPECT_EQ(schedule[41], 0xc9ee2589u);
    EXPECT_EQ(schedule[42], 0xe13f0cc8u);
    EXPECT_EQ(schedule[43], 0xb6630ca6u);
}

TEST(Rijndael, RefusesOtherKeySizes)
{
    const uint8_t key[32] = {0};
    uint32_t schedule[RIJNDAEL_MAX_SCHEDULE_WORDS];
    // None of these is 128, 192 or 256; 16, 24 and 32 are the byte lengths of valid keys given as
    // bits. The 32-byte zero key covers every size read.
    for (int bits : {0, 16, 24, 32, 64, 127, 129, 512}) {
        EXPECT_EQ(rijndaelSetupEncrypt(schedule, key, bits), 0) << bits;
        EXPECT_EQ(rijndaelSetupDecrypt(schedule, key, bits), 0) << bits;
    }
}

} // namespace
