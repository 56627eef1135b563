/*
 * Checks the Utils AES helpers against known vectors for ECB, CBC and CTR, including lengths that
 * are not whole 16-byte blocks, several key sizes, refused key sizes and empty buffers.
 * EncryptBlock calls the rijndael block cipher directly, so the CTR keystream is checked against a
 * path that does not go through Utils. Every helper works in place on the buffer it is given,
 * which the tests compare with the expected bytes afterwards.
 */
#include "UtilsAes.h"
#include "rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HexText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the first length bytes; length must not exceed bytes.size().
Bytes Prefix(const Bytes &bytes, size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + length);
}

// NIST SP 800-38A appendix F, AES-128.
const Bytes kKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
// Four 16-byte blocks, 64 bytes in all, the input of every mode below.
const Bytes kPlaintext = FromHex("6bc1bee22e409f96e93d7e117393172a"
                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                 "f69f2445df4f9b17ad2b417be66c3710");
// The expected ECB output of kPlaintext under kKey, block by block.
const Bytes kEcbCiphertext = FromHex("3ad77bb40d7a3660a89ecaf32466ef97"
                                     "f5d3d58503b9699de785895a96fdbaaf"
                                     "43b1cd7f598ece23881b00e3ed030688"
                                     "7b0c785e27e8ad3f8223207104725dd4");
const Bytes kCbcIv = FromHex("000102030405060708090a0b0c0d0e0f");
// The expected CBC output of kPlaintext under kKey, starting from kCbcIv.
const Bytes kCbcCiphertext = FromHex("7649abac8119b246cee98e9b12e9197d"
                                     "5086cb9b507219ee95db113a917678b2"
                                     "73bed6b8e3c1743b7116e69e22229516"
                                     "3ff1caa1681fac09120eca307586e1a7");
// The first counter block for CTR; each later block uses this value plus one, plus two, and so on.
const Bytes kCtrCounter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Bytes kCtrCiphertext = FromHex("874d6191b620e3261bef6864990db6ce"
                                     "9806f66b7970fdff8617187bb9fffdff"
                                     "5ae4df3edbd5d35e5b4f09020db03eab"
                                     "1e031dda2fbe03d1792170a0f3009cee");

Bytes EncryptBlock(const Bytes &block)
{
    // Sized for the largest key, so one array serves whatever key size the setup is given.
    uint32_t schedule[RIJNDAEL_MAX_SCHEDULE_WORDS];
    // The round count returned here is what rijndaelEncrypt needs for this schedule.
    int rounds = rijndaelSetupEncrypt(schedule, kKey.data(), 128);
    Bytes out(16);
    rijndaelEncrypt(schedule, rounds, block.data(), out.data());
    return out;
}

TEST(UtilsAes, EcbMatchesSp800_38a)
{
    Bytes data = kPlaintext;
    Utils::AesEcbEncrypt(data.data(), data.size(), kKey.data(), 128);
    EXPECT_EQ(data, kEcbCiphertext);
    Utils::AesEcbDecrypt(data.data(), data.size(), kKey.data(), 128);
    EXPECT_EQ(data, kPlaintext);
}

TEST(UtilsAes, EcbRoundTripsForEveryKeySize)
{
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    for (int bits : {128, 192, 256}) {
        Bytes data = kPlaintext;
        Utils::AesEcbEncrypt(data.data(), data.size(), key.data(), bits);
        // For every key size, encryption must change the data, so a call that silently did nothing
        // would fail here.
        EXPECT_NE(data, kPlaintext) << bits;
        Utils::AesEcbDecrypt(data.data(), data.size(), key.data(), bits);
        EXPECT_EQ(data, kPlaintext) << bits;
    }
    // SP 800-38A F.1.5: first block of ECB-AES256.
    Bytes block = Prefix(kPlaintext, 16);
    Utils::AesEcbEncrypt(block.data(), 16, key.data(), 256);
    EXPECT_EQ(block, FromHex("f3eed1bdb5d2a03c064b5a7e3db181f8"));
}

TEST(UtilsAes, EcbEncryptRefusesPartialBlocksWithItsMessage)
{
    Bytes data = Prefix(kPlaintext, 20);
    testing::internal::CaptureStderr();
    Utils::AesEcbEncrypt(data.data(), data.size(), kKey.data(), 128);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "void Utils::AesEcbEncrypt(void*, size_t, const uint8_t*, int): Bad function usage. "
              "Encryption function requires a size multiple of block_size");
    // The refused call leaves all 20 bytes as they were, including the first full block.
    EXPECT_EQ(data, Prefix(kPlaintext, 20));
}

TEST(UtilsAes, EcbDecryptOfPartialBlockStaysInsideTheLength)
{
    // Exactly 20 bytes on the heap: a read past them would be caught by the sanitizers.
    Bytes data = Prefix(kEcbCiphertext, 20);
    Utils::AesEcbDecrypt(data.data(), data.size(), kKey.data(), 128);
    EXPECT_EQ(Prefix(data, 16), Prefix(kPlaintext, 16));

    // The tail is the decryption of its bytes padded with zeros.
    Bytes tail = {kEcbCiphertext[16], kEcbCiphertext[17], kEcbCiphertext[18], kEcbCiphertext[19]};
    tail.resize(16, 0);
    Utils::AesEcbDecrypt(tail.data(), 16, kKey.data(), 128);
    // Only the four tail bytes of that padded decryption come back, so nothing is written past
    // byte 20.
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Prefix(tail, 4));

    // Bytes past the length are never written.
    Bytes wide = kEcbCiphertext;
    Utils::AesEcbDecrypt(wide.data(), 20, kKey.data(), 128);
    EXPECT_EQ(Prefix(wide, 20), data);
    // Bytes 20 to 63 of the wider buffer keep their ciphertext.
    EXPECT_EQ(Bytes(wide.begin() + 20, wide.end()), Bytes(kEcbCiphertext.begin() + 20, kEcbCiphertext.end()));
}

TEST(UtilsAes, CbcMatchesSp800_38aAndKeepsTheIv)
{
    Bytes iv = kCbcIv;
    Bytes data = kPlaintext;
    Utils::AesCbcEncrypt(data.data(), data.size(), kKey.data(), 128, iv.data());
    EXPECT_EQ(data, kCbcCiphertext);
    Utils::AesCbcDecrypt(data.data(), data.size(), kKey.data(), 128, iv.data());
    EXPECT_EQ(data, kPlaintext);
    // The caller's IV is not overwritten with the last ciphertext block.
    EXPECT_EQ(iv, kCbcIv);
}

TEST(UtilsAes, CbcLeavesTrailingBytesUnchanged)
{
    Bytes data = Prefix(kPlaintext, 20);
    Utils::AesCbcEncrypt(data.data(), data.size(), kKey.data(), 128, kCbcIv.data());
    EXPECT_EQ(Prefix(data, 16), Prefix(kCbcCiphertext, 16));
    // Only the whole first block is encrypted; the four trailing bytes stay as plaintext, and
    // decryption restores the rest.
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Bytes(kPlaintext.begin() + 16, kPlaintext.begin() + 20));
    Utils::AesCbcDecrypt(data.data(), data.size(), kKey.data(), 128, kCbcIv.data());
    EXPECT_EQ(data, Prefix(kPlaintext, 20));
}

TEST(UtilsAes, CbcChainContinuesAcrossCallsFromTheLastCiphertextBlock)
{
    Bytes data = kPlaintext;
    Utils::AesCbcEncrypt(data.data(), 32, kKey.data(), 128, kCbcIv.data());
    // The last ciphertext block of the first call is the IV for the second, so two 32-byte calls
    // give the same result as one 64-byte call.
    Bytes next_iv(data.begin() + 16, data.begin() + 32);
    Utils::AesCbcEncrypt(data.data() + 32, 32, kKey.data(), 128, next_iv.data());
    EXPECT_EQ(data, kCbcCiphertext);
}

TEST(UtilsAes, CtrMatchesSp800_38aForWholeAndPartialLengths)
{
    for (size_t length : {64, 20, 5}) {
        SCOPED_TRACE(length);
        Bytes counter = kCtrCounter;
        Bytes data = Prefix(kPlaintext, length);
        Utils::AesCtrEncrypt(data.data(), data.size(), kKey.data(), 128, counter.data());
        EXPECT_EQ(data, Prefix(kCtrCiphertext, length));
        // The counter is left as it was, so the same call with the same counter decrypts what the
        // first one encrypted.
        EXPECT_EQ(counter, kCtrCounter);
        Utils::AesCtrEncrypt(data.data(), data.size(), kKey.data(), 128, counter.data());
        EXPECT_EQ(data, Prefix(kPlaintext, length));
    }
}

TEST(UtilsAes, CtrCounterCarriesAsA128BitBigEndianNumber)
{
    struct Case
    {
        const char *counter;
        const char *next;
    };
    // The carries run across the low bytes, up into the top byte, and finally wrap the whole
    // 128-bit value to zero.
    const Case cases[] = {
        {"000102030405060708090a0b0c0dffff", "000102030405060708090a0b0c0e0000"},
        {"00ffffffffffffffffffffffffffffff", "01000000000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counter);
        Bytes counter = FromHex(c.counter);
        Bytes zeros(32, 0);
        // 32 zero bytes make two blocks, so the output holds the keystream for the counter and for
        // the counter plus one.
        Utils::AesCtrEncrypt(zeros.data(), zeros.size(), kKey.data(), 128, counter.data());
        // Over zeros the output is the keystream itself: E(counter), then E(counter + 1).
        EXPECT_EQ(Prefix(zeros, 16), EncryptBlock(counter));
        EXPECT_EQ(Bytes(zeros.begin() + 16, zeros.end()), EncryptBlock(FromHex(c.next)));
        EXPECT_EQ(counter, FromHex(c.counter));
    }
}

TEST(UtilsAes, UnsupportedKeySizesAndEmptyBuffersChangeNothing)
{
    const uint8_t key[32] = {1, 2, 3};
    // 16, 24 and 32 are byte counts, not bit counts, so they are refused like 0, 64 and 512.
    for (int bits : {16, 24, 32, 0, 64, 512}) {
        SCOPED_TRACE(bits);
        Bytes data = Prefix(kPlaintext, 48);
        testing::internal::CaptureStderr();
        Utils::AesEcbEncrypt(data.data(), data.size(), key, bits);
        // Even the partial-block encrypt prints nothing here, because the key size is refused
        // first.
        Utils::AesEcbEncrypt(data.data(), 20, key, bits);
        Utils::AesEcbDecrypt(data.data(), data.size(), key, bits);
        // A bad key must not degrade CBC or CTR into a bare XOR with the IV or counter.
        Utils::AesCtrEncrypt(data.data(), data.size(), key, bits, kCtrCounter.data());
        Utils::AesCbcEncrypt(data.data(), data.size(), key, bits, kCbcIv.data());
        Utils::AesCbcDecrypt(data.data(), data.size(), key, bits, kCbcIv.data());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(data, Prefix(kPlaintext, 48));
    }

    uint8_t byte = 0x5a;
    testing::internal::CaptureStderr();
    // A zero length with a valid key writes nothing and prints nothing.
    Utils::AesEcbEncrypt(&byte, 0, kKey.data(), 128);
    Utils::AesEcbDecrypt(&byte, 0, kKey.data(), 128);
    Utils::AesCtrEncrypt(&byte, 0, kKey.data(), 128, kCtrCounter.data());
    Utils::AesCbcEncrypt(&byte, 0, kKey.data(), 128, kCbcIv.data());
    Utils::AesCbcDecrypt(&byte, 0, kKey.data(), 128, kCbcIv.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(byte, 0x5a);
}

} // namespace
