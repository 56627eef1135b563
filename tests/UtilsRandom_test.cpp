/*
 * Tests the Utils random helpers against both the system's source and fixed bytes. The helpers are
 * RandomInt over plain and wrapped ranges, RandomString with 25 letters per case, GetRandomString
 * with all 52 letters, RandomProbability, and GetRandomData. The FixedDraws fixture feeds chosen
 * bytes through a platform test hook, so each result can be traced by hand, and TearDown hands the
 * system's source back. Death tests set a source failure inside the child process and check the
 * exit status and the exact message.
 */
#include "UtilsRandom.h"
#include "platform.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

constexpr uint64_t kTop = UINT64_MAX;

struct Bounds
{
    uint64_t min;
    uint64_t max;
    std::set<uint64_t> allowed; // empty: any value in [min, max)
};

TEST(RandomInt, StaysInsideItsBounds)
{
    // The third case wraps past kTop, so its range has the four values kTop-1, kTop, 0 and 1. The
    // last two cases are too wide to enumerate and are only checked against the bounds.
    const Bounds cases[] = {
        {0, 1, {0}},
        {5, 5, {5}}, // empty range gives the lower bound
        {kTop - 1, 2, {kTop - 1, kTop, 0, 1}},
        {10, 14, {10, 11, 12, 13}},
        {0, 0x10000, {}},
        {0, kTop, {}},
    };
    for (const Bounds &bounds : cases) {
        std::set<uint64_t> seen;
        for (int i = 0; i < 400; ++i) {
            uint64_t value = Utils::RandomInt(bounds.min, bounds.max);
            if (bounds.allowed.empty()) {
                EXPECT_GE(value, bounds.min);
                EXPECT_LT(value, bounds.max);
            } else {
                EXPECT_TRUE(bounds.allowed.count(value)) << bounds.min << ".." << bounds.max << ": " << value;
            }
            seen.insert(value);
        }
        // Small ranges are covered whole: no value is left out.
        if (!bounds.allowed.empty()) {
            EXPECT_EQ(seen, bounds.allowed) << bounds.min << ".." << bounds.max;
        }
    }
}

TEST(RandomString, UsesTwentyFiveLettersOfEachCase)
{
    EXPECT_EQ(Utils::RandomString(0), "");
    std::string text = Utils::RandomString(4000);
    ASSERT_EQ(text.size(), 4000u);
    bool upper = false, lower = false;
    for (char c : text) {
        // Only 'A'..'Y' and 'a'..'y' may appear, so 'Z' and 'z' are never produced here, unlike
        // GetRandomString.
        bool is_upper = c >= 'A' && c <= 'Y';
        bool is_lower = c >= 'a' && c <= 'y';
        EXPECT_TRUE(is_upper || is_lower) << c;
        upper |= is_upper;
        lower |= is_lower;
    }
    EXPECT_TRUE(upper);
    EXPECT_TRUE(lower);
}

TEST(GetRandomString, UsesAllLetters)
{
    EXPECT_EQ(Utils::GetRandomString(0), "");
    std::string text = Utils::GetRandomString(20000);
    ASSERT_EQ(text.size(), 20000u);
    for (char c : text)
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << c;
    // Among 20000 letters at least one 'Z' or 'z' is expected, which shows the 52-letter alphabet
    // is in use.
    EXPECT_NE(text.find_first_of("Zz"), std::string::npos);
}

// Fixes the bytes of the next draws; the system's source comes back afterwards.
class FixedDraws : public testing::Test
{
protected:
    void Draws(const std::vector<uint8_t> &bytes) { platform::SetRandomSourceBytesForTesting(bytes); }
    // An empty byte list restores the system's source, so no fixed bytes leak into later tests.
    void TearDown() override { platform::SetRandomSourceBytesForTesting({}); }
};

TEST_F(FixedDraws, ProbabilityIsTheLittleEndianDrawOver65535)
{
    const struct
    {
        uint8_t low, high;
        float expected;
    } cases[] = {
        {0x00, 0x00, 0.0f},          {0xFF, 0xFF, 1.0f},          {0x01, 0x00, 0x1.0001p-16f},
        {0x34, 0x12, 0x1.234124p-4f}, {0x12, 0x34, 0x1.a091ap-3f}, {0x00, 0x80, 0x1.0001p-1f},
        {0xFE, 0xFF, 0x1.fffep-1f},
    };
    for (const auto &c : cases) {
        Draws({c.low, c.high});
        EXPECT_EQ(Utils::RandomProbability(), c.expected) << int(c.low) << " " << int(c.high);
    }
}

TEST_F(FixedDraws, IntegersAndLettersComeFromTheDrawnBytes)
{
    // v = 0x8000000000000007, read little-endian.
    const std::vector<uint8_t> v = {0x07, 0, 0, 0, 0, 0, 0, 0x80};
    Draws(v);
    // The result is v mod 10: 2^63 mod 10 is 8, plus 7 gives 15, so the answer is 5.
    EXPECT_EQ(Utils::RandomInt(0, 10), 5u);
    Draws(v);
    // The width is 2 - (kTop-1) = 4 modulo 2^64, and v mod 4 = 3, so kTop-1 + 3 wraps to 1.
    EXPECT_EQ(Utils::RandomInt(kTop - 1, 2), 1u); // a wrapped range of 4: the lower bound + 3
    Draws(v);
    EXPECT_EQ(Utils::RandomInt(100, kTop), 100 + 0x8000000000000007u % (kTop - 100));

    // Per letter: an odd draw picks upper case, then 'A' + v mod 25; even, lower case.
    std::vector<uint8_t> letters;
    const std::vector<uint8_t> one = {1, 0, 0, 0, 0, 0, 0, 0}, two = {2, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> twenty_four = {24, 0, 0, 0, 0, 0, 0, 0};
    // Each letter takes two 8-byte draws, one for its case and one for its letter. Here v mod 25 =
    // 15 gives 'P', and 24 gives 'y' and then 'Y'.
    for (const auto *draw : {&one, &v, &two, &twenty_four, &one, &twenty_four})
        letters.insert(letters.end(), draw->begin(), draw->end());
    Draws(letters);
    EXPECT_EQ(Utils::RandomString(3), "PyY");
}

TEST_F(FixedDraws, EmptyDataDrawTakesNoBytes)
{
    Draws({0xAB, 0xCD});
    // A zero-length draw must take no bytes, so the next draw still gets 0xAB and 0xCD.
    Utils::GetRandomData(nullptr, 0);
    uint8_t bytes[2] = {};
    Utils::GetRandomData(bytes, 2);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xCD);
}

TEST(RandomProbability, StaysBetweenZeroAndOne)
{
    for (int i = 0; i < 1000; ++i) {
        float p = Utils::RandomProbability();
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
}

TEST(GetRandomData, FillsTheWholeBuffer)
{
    // Two 4 KiB draws: neither keeps its zero tail, and they differ.
    uint8_t a[4096] = {}, b[4096] = {};
    Utils::GetRandomData(a, sizeof(a));
    Utils::GetRandomData(b, sizeof(b));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    static const uint8_t zeros[64] = {};
    // Checking only the last 64 bytes shows that the fill reached the end of the buffer.
    EXPECT_NE(memcmp(a + sizeof(a) - 64, zeros, 64), 0);
    Utils::GetRandomData(nullptr, 0);
}

// A failing source ends the process with status -1 and the function's signature.
TEST(RandomSourceDeathTest, FailureEndsTheProcess)
{
    using platform::RandomSourceFailure;
    auto fail = [](RandomSourceFailure failure) { platform::SetRandomSourceFailureForTesting(failure); };
    uint8_t byte;

    // The comma expression sets the failure and makes the call in the death test's child, so the
    // parent's source stays as it was. The anchored pattern demands the signature and the error
    // line and nothing more.
    EXPECT_EXIT((fail(RandomSourceFailure::acquire), Utils::RandomInt(0, 10)), testing::ExitedWithCode(test_platform::kExitStatusOfMinusOne),
                "^uint64_t Utils::RandomInt\\(uint64_t, uint64_t\\): CryptAquireContext error\n$");
    EXPECT_EXIT((fail(RandomSourceFailure::draw), Utils::RandomInt(0, 10)), testing::ExitedWithCode(test_platform::kExitStatusOfMinusOne),
                "^uint64_t Utils::RandomInt\\(uint64_t, uint64_t\\): CryptGenRandom error\n$");
    EXPECT_EXIT((fail(RandomSourceFailure::acquire), Utils::RandomProbability()), testing::ExitedWithCode(test_platform::kExitStatusOfMinusOne),
                "^float Utils::RandomProbability\\(\\): CryptAquireContext error\n$");
    EXPECT_EXIT((fail(RandomSourceFailure::draw), Utils::GetRandomData(&byte, 1)), testing::ExitedWithCode(test_platform::kExitStatusOfMinusOne),
                "^void Utils::GetRandomData\\(void\\*, size_t\\): CryptGenRandom error\n$");
    // Even a count of 0 goes to the source.
    EXPECT_EXIT((fail(RandomSourceFailure::acquire), Utils::GetRandomData(nullptr, 0)),
                testing::ExitedWithCode(test_platform::kExitStatusOfMinusOne), "GetRandomData.*CryptAquireContext error");
    // RandomString shows the message of the RandomInt inside it.
    EXPECT_EXIT((fail(RandomSourceFailure::acquire), Utils::RandomString(3)), testing::ExitedWithCode(test_platform::kExitStatusOfMinusOne),
                "^uint64_t Utils::RandomInt\\(uint64_t, uint64_t\\): CryptAquireContext error\n$");
}

TEST(RandomSource, LengthZeroStringNeedsNoSource)
{
    // A length of zero must return before the source is reached, or the acquire failure would end
    // the process.
    platform::SetRandomSourceFailureForTesting(platform::RandomSourceFailure::acquire);
    EXPECT_EQ(Utils::RandomString(0), "");
    EXPECT_EQ(Utils::GetRandomString(0), "");
    // This reset runs even when the checks above fail, because EXPECT does not stop the test.
    platform::SetRandomSourceFailureForTesting(platform::RandomSourceFailure::none);
}

} // namespace
