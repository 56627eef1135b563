/*
 * Checks the one-shot SHA-1 and MD5 routines against known digests, then checks the file forms and
 * the CompareFiles/CompareFilesPartial pair on files written to a TempDir. Content comes from a
 * fixed pseudo-random Pattern, so a file and the buffer it was written from must hash alike. Sizes
 * of kChunk plus a few bytes put data, or a single differing byte, past the first kChunk bytes.
 * Failure cases check both the false result and that the caller's digest buffer keeps its earlier
 * bytes.
 */
#include "UtilsDigest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HexText.h"
#include "TempDir.h"

namespace {

// Digests of zero bytes of input; the one-shot and file tests both expect them for empty data.
const char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
const size_t kChunk = 0x1000000;

// A linear congruential sequence from a fixed seed: the same length always gives the same bytes,
// so tests can rebuild the expected content; uint32_t arithmetic wraps modulo 2^32 by the
// language's rules.
std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    uint32_t state = 12345;
    for (size_t i = 0; i < length; i++) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 of the state; the low bits of such a sequence repeat with short periods.
        bytes[i] = uint8_t(state >> 16);
    }
    return bytes;
}

TEST(UtilsDigest, OneShotDigests)
{
    uint8_t sha1[20];
    uint8_t md5[16];
    // A null pointer with length zero must be accepted and give the empty-input digest.
    Utils::Sha1(nullptr, 0, sha1);
    Utils::Md5(nullptr, 0, md5);
    EXPECT_EQ(Hex(sha1, 20), kEmptySha1);
    EXPECT_EQ(Hex(md5, 16), kEmptyMd5);

    Utils::Sha1("abc", 3, sha1);
    Utils::Md5("abc", 3, md5);
    EXPECT_EQ(Hex(sha1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(md5, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(UtilsDigest, FileDigestsOfEmptyAndSmallFiles)
{
    TempDir dir;
    dir.write("empty", std::string());
    dir.write("abc", std::string("abc"));
    uint8_t sha1[20];
    uint8_t md5[16];

    ASSERT_TRUE(Utils::FileSha1(dir.file("empty"), sha1));
    ASSERT_TRUE(Utils::FileMd5(dir.file("empty"), md5));
    EXPECT_EQ(Hex(sha1, 20), kEmptySha1);
    EXPECT_EQ(Hex(md5, 16), kEmptyMd5);

    ASSERT_TRUE(Utils::FileSha1(dir.file("abc"), sha1));
    ASSERT_TRUE(Utils::FileMd5(dir.file("abc"), md5));
    EXPECT_EQ(Hex(sha1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(md5, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(UtilsDigest, FileDigestsSpanningTwoChunks)
{
    TempDir dir;
    // One byte more than kChunk, so the last byte lies past the first kChunk bytes.
    const std::vector<uint8_t> content = Pattern(kChunk + 1);
    dir.write("big", content);

    uint8_t expected_sha1[20], sha1[20];
    uint8_t expected_md5[16], md5[16];
    // The digests of the buffer itself are the reference that the file forms must match.
    Utils::Sha1(content.data(), uint32_t(content.size()), expected_sha1);
    Utils::Md5(content.data(), uint32_t(content.size()), expected_md5);
    ASSERT_TRUE(Utils::FileSha1(dir.file("big"), sha1));
    ASSERT_TRUE(Utils::FileMd5(dir.file("big"), md5));
    EXPECT_EQ(Hex(sha1, 20), Hex(expected_sha1, 20));
    EXPECT_EQ(Hex(md5, 16), Hex(expected_md5, 16));
}

TEST(UtilsDigest, FileDigestFailuresLeaveTheDigestAlone)
{
    TempDir dir;
    // A missing name and a folder: both must make the file forms fail.
    for (const std::string &path : {dir.file("missing"), dir.path()}) {
        SCOPED_TRACE(path);
        uint8_t sha1[20];
        uint8_t md5[16];
        // Fill with 0xAB so that Hex gives "ab" for every untouched byte; any write by a failing
        // call would show.
        memset(sha1, 0xAB, sizeof(sha1));
        memset(md5, 0xAB, sizeof(md5));
        EXPECT_FALSE(Utils::FileSha1(path, sha1));
        EXPECT_FALSE(Utils::FileMd5(path, md5));
        const std::string untouched = "ab";
        std::string sha1_expected, md5_expected;
        for (int i = 0; i < 20; i++)
            sha1_expected += untouched;
        for (int i = 0; i < 16; i++)
            md5_expected += untouched;
        EXPECT_EQ(Hex(sha1, 20), sha1_expected);
        EXPECT_EQ(Hex(md5, 16), md5_expected);
    }
}

class CompareFilesTest : public testing::Test
{
protected:
    TempDir dir;
    std::string Write(const std::string &name, const std::vector<uint8_t> &content)
    {
        dir.write(name, content);
        return dir.file(name);
    }
};

TEST_F(CompareFilesTest, WholeFiles)
{
    const std::vector<uint8_t> content = Pattern(1000);
    std::vector<uint8_t> changed_last = content;
    changed_last.back() ^= 1;
    const std::string a = Write("a", content);
    const std::string same = Write("same", content);
    const std::string last = Write("last", changed_last);
    // The same bytes less the last one: equal as far as it goes, but shorter.
    const std::string shorter = Write("shorter", std::vector<uint8_t>(content.begin(), content.end() - 1));
    const std::string empty1 = Write("empty1", {});
    const std::string empty2 = Write("empty2", {});

    EXPECT_TRUE(Utils::CompareFiles(a, a));
    EXPECT_TRUE(Utils::CompareFiles(a, same));
    EXPECT_TRUE(Utils::CompareFiles(empty1, empty2));
    EXPECT_FALSE(Utils::CompareFiles(a, last));
    EXPECT_FALSE(Utils::CompareFiles(a, shorter));
    // A missing file on either side means "not equal", never an error or a match.
    EXPECT_FALSE(Utils::CompareFiles(a, dir.file("missing")));
    EXPECT_FALSE(Utils::CompareFiles(dir.file("missing"), a));
}

TEST_F(CompareFilesTest, FilesDifferingOnlyInTheSecondChunk)
{
    const std::vector<uint8_t> content = Pattern(kChunk + 10);
    std::vector<uint8_t> changed = content;
    // The only difference is at index kChunk + 5, past the first kChunk bytes.
    changed[kChunk + 5] ^= 0x80;
    const std::string a = Write("a", content);
    const std::string b = Write("b", content);
    const std::string c = Write("c", changed);

    EXPECT_TRUE(Utils::CompareFiles(a, b));
    EXPECT_FALSE(Utils::CompareFiles(a, c));
    // A prefix of kChunk + 5 bytes covers indexes 0 to kChunk + 4, stopping just before the
    // changed byte; one more byte takes it in.
    EXPECT_TRUE(Utils::CompareFilesPartial(a, c, kChunk + 5));
    EXPECT_FALSE(Utils::CompareFilesPartial(a, c, kChunk + 6));
}

TEST_F(CompareFilesTest, Prefixes)
{
    const std::vector<uint8_t> content = Pattern(100);
    std::vector<uint8_t> tail_changed = content;
    tail_changed[60] ^= 1;
    const std::string a = Write("a", content);
    const std::string b = Write("b", tail_changed);
    const std::string prefix = Write("prefix", std::vector<uint8_t>(content.begin(), content.begin() + 50));
    const std::string empty = Write("empty", {});

    // Byte 60 differs, so the first 60 bytes (0 to 59) match and 61 do not.
    EXPECT_TRUE(Utils::CompareFilesPartial(a, b, 60));
    EXPECT_FALSE(Utils::CompareFilesPartial(a, b, 61));
    EXPECT_FALSE(Utils::CompareFiles(a, b));

    EXPECT_TRUE(Utils::CompareFilesPartial(a, prefix, 50));
    // Longer than the shorter file: false even though it is a prefix of the other.
    EXPECT_FALSE(Utils::CompareFilesPartial(a, prefix, 51));
    EXPECT_FALSE(Utils::CompareFilesPartial(prefix, a, 51));

    // A length of zero matches even an empty file, but a file that cannot be opened still fails.
    EXPECT_TRUE(Utils::CompareFilesPartial(a, empty, 0));
    EXPECT_TRUE(Utils::CompareFilesPartial(a, b, 0));
    EXPECT_FALSE(Utils::CompareFilesPartial(a, dir.file("missing"), 0));
}

} // namespace
