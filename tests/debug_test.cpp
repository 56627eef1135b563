/*
 * Checks the debug.h printing functions. UserPrintf writes to standard output and DebugPrintf to
 * standard error, each exactly as formatted with no newline added, and output is cut at 1023
 * characters. The debug level is stored and returned, but it does not stop DebugPrintf from
 * printing.
 */
#include "debug.h"

#include <string>

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Debug, ChannelsGoToTheirOwnStreamsWithoutAddedNewline)
{
    CaptureStdout();
    CaptureStderr();
    UserPrintf("Loading %s... ", "x.rdb");
    UserPrintf("done (rdb has %zu files)\n", size_t(3));
    DebugPrintf("Load failed.%s", "");
    EXPECT_EQ(GetCapturedStdout(), "Loading x.rdb... done (rdb has 3 files)\n");
    EXPECT_EQ(GetCapturedStderr(), "Load failed.");
}

TEST(Debug, LongTextIsCutAt1023Characters)
{
    struct Case {
        size_t length;
        size_t printed;
        bool negative;
    } cases[] = {{0, 0, false}, {1023, 1023, false}, {1024, 1023, true}, {5000, 1023, true}};
    for (const Case &c : cases) {
        std::string text(c.length, 'a');
        CaptureStderr();
        int count = DebugPrintf("%s", text.c_str());
        std::string out = GetCapturedStderr();
        EXPECT_EQ(out.size(), c.printed) << c.length;
        if (c.negative)
            EXPECT_LT(count, 0) << c.length;
        else
            EXPECT_EQ(count, static_cast<int>(c.length));

        CaptureStdout();
        UserPrintf("%s", text.c_str());
        EXPECT_EQ(GetCapturedStdout().size(), c.printed) << c.length;
    }
}

TEST(Debug, DebugLevelIsKeptButFiltersNothing)
{
    EXPECT_EQ(set_debug_level(5), 0);
    // Each call returns the previous level: adding -2 to 5 returns 5 and leaves 3.
    EXPECT_EQ(mod_debug_level(-2), 5);
    EXPECT_EQ(set_debug_level(INT32_MAX), 3);
    EXPECT_EQ(mod_debug_level(1), INT32_MAX); // wraps around
    EXPECT_EQ(set_debug_level(0), INT32_MIN);

    CaptureStderr();
    DebugPrintf("still printed\n");
    EXPECT_EQ(GetCapturedStderr(), "still printed\n");
}
