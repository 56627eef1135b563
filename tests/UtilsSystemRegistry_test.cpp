/*
 * Tests the registry helpers of Utils and the lower platform calls they sit on, against a
 * sandboxed store that each test gets fresh. The fixture builds a RegistrySandbox over its own
 * TempDir before every test and ends it afterwards, so values never carry from one test to the
 * next. Most tests write through Utils::SetRegistryValueBinary and read back by another spelling,
 * size or type. They check path spelling and case, default and root values, exact-size and string
 * reads, name limits counted in UTF-16 units, and reads across forked processes. On POSIX the
 * store is files under the TempDir, which some tests inspect directly.
 */
#include "UtilsSystem.h"

#include "TempDir.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const platform::RegistryKey kUser = platform::kRegistryCurrentUser;

// Gives each test a store of its own.
class RegistryTest : public testing::Test
{
protected:
    // A fatal failure here stops gtest from running the test body, so no test goes on without an
    // active sandbox.
    void SetUp() override
    {
        sandbox_.reset(new test_platform::RegistrySandbox(dir.path()));
        ASSERT_TRUE(sandbox_->active());
    }
    // The sandbox ends here, before the fixture's members are destroyed, so it never outlives the
    // folder it was built over.
    void TearDown() override { sandbox_.reset(); }

    // Stores a value of any type straight through the seam.
    void StoreRaw(const std::string &key_path, const char *name, uint32_t type, const std::string &bytes)
    {
        // The ASSERT below returns from this helper only, not from the calling test, which then
        // carries on without the value.
        platform::RegistryKey key;
        ASSERT_TRUE(platform::RegistryCreateKey(kUser, key_path, &key));
        EXPECT_TRUE(platform::RegistrySetValue(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())));
        platform::RegistryCloseKey(key);
    }

    // The folder under the sandbox; tests read its files to see what the store wrote.
    TempDir dir;

private:
    std::unique_ptr<test_platform::RegistrySandbox> sandbox_;
};

TEST_F(RegistryTest, PathFormsAddressTheSameValue)
{
    // Four bytes written once and read by three spellings: '/' and '\' separate alike and case is
    // ignored.
    const uint32_t stored = 0x12345678;
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "Software/Tool/Size", &stored, 4));
    for (const char *path : {"Software/Tool/Size", "Software\\Tool\\Size", "SOFTWARE\\tool/sIZE"}) {
        uint32_t read = 0;
        EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, path, &read, 4)) << path;
        EXPECT_EQ(read, stored) << path;
    }
    // The same path under another root is another value.
    uint32_t read = 0;
    EXPECT_FALSE(Utils::GetRegistryValueBinary(platform::kRegistryLocalMachine, "Software/Tool/Size", &read, 4));
}

TEST_F(RegistryTest, PathWithoutSeparatorNamesNothing)
{
    uint32_t value = 7;
    // With no separator there is no key part, so every call fails, the string is left as it was
    // and no file is created.
    EXPECT_FALSE(Utils::SetRegistryValueBinary(kUser, "Size", &value, 4));
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "Size", &value, 4));
    std::string text = "kept";
    EXPECT_FALSE(Utils::GetRegistryValueString(kUser, "Size", text));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(fs::is_empty(dir.path())); // the store was not touched
}

TEST_F(RegistryTest, DefaultValueAndRootKeyValue)
{
    const uint8_t default_bytes[3] = {1, 2, 3};
    const uint8_t root_bytes[2] = {9, 8};
    const uint8_t named_bytes[1] = {5};
    // A trailing separator names the key's unnamed default value, a leading one a value directly
    // under the root; all three stay distinct.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "Software/Tool/", default_bytes, 3));
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "/Size", root_bytes, 2));
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "Software/Tool/Size", named_bytes, 1));

    uint8_t read[3] = {};
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "Software\\Tool\\", read, 3));
    EXPECT_EQ(memcmp(read, default_bytes, 3), 0);
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "\\Size", read, 2));
    EXPECT_EQ(memcmp(read, root_bytes, 2), 0);
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "Software/Tool/Size", read, 1));
    EXPECT_EQ(read[0], 5);
}

TEST_F(RegistryTest, MissingKeysAndValues)
{
    uint8_t buffer[4];
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "No/Such/Value", buffer, 4));
    // A write creates every missing key on its path, but a read needs both the key and the value
    // to exist.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "Deep/Er/Key/Value", "abcd", 4)); // creates every key
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "Deep/Er/Key/Other", buffer, 4));
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "Deep/Er/Value", buffer, 4));
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "Deep/Er/Key/Value", buffer, 4));
}

TEST_F(RegistryTest, BinaryReadNeedsTheExactSize)
{
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "K/Four", "wxyz", 4));
    uint8_t buffer[8] = {};
    // A 4-byte value is refused for an 8-byte read, yet its bytes are still copied into the
    // buffer.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "K/Four", buffer, 8));
    EXPECT_EQ(memcmp(buffer, "wxyz", 4), 0); // the shorter value is there all the same
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "K/Four", buffer, 2));
    // 2^32 does not fit 32 bits; it is refused like any size other than the stored 4.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "K/Four", buffer, uint64_t(1) << 32));

    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "K/Empty", nullptr, 0));
    // An empty value reads only with a size of zero.
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "K/Empty", buffer, 0));
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "K/Empty", buffer, 1));

    // The type is not examined: a DWORD reads like 4 binary bytes.
    StoreRaw("K", "Dword", platform::kRegistryTypeDword, std::string("\x01\x00\x00\x00", 4));
    uint32_t dword = 0;
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "K/Dword", &dword, 4));
    EXPECT_EQ(dword, 1u);

    // A new value replaces the old one whole.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "K/Four", "ab", 2));
    // Succeeds only because the 2-byte write left none of the old 4 bytes behind, as the
    // exact-size rule shows.
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "K/Four", buffer, 2));
}

TEST_F(RegistryTest, StringReads)
{
    struct Case
    {
        const char *name;
        uint32_t type;
        std::string bytes;
        bool ok;
        std::string text; // read, or kept
    };
    const std::string chars255(255, 'a');
    // Only the plain string type is read. Text ends at the first NUL, and a missing final NUL is
    // accepted. Example: 255 'a' plus a NUL (256 bytes) reads; 256 bytes with no NUL do not. Any
    // failure leaves the output untouched.
    const Case cases[] = {
        {"Plain", platform::kRegistryTypeString, std::string("hello\0", 6), true, "hello"},
        {"NoNul", platform::kRegistryTypeString, "hello", true, "hello"},
        {"Inner", platform::kRegistryTypeString, std::string("ab\0cd\0", 6), true, "ab"},
        {"Full", platform::kRegistryTypeString, chars255 + '\0', true, chars255},
        {"Unended", platform::kRegistryTypeString, chars255, true, chars255},
        {"Overfull", platform::kRegistryTypeString, chars255 + 'b', false, "kept"},
        {"Long", platform::kRegistryTypeString, std::string(300, 'x'), false, "kept"},
        {"Expand", platform::kRegistryTypeExpandString, std::string("%PATH%\0", 7), false, "kept"},
        {"Binary", platform::kRegistryTypeBinary, std::string("bin\0", 4), false, "kept"},
    };
    for (const Case &c : cases)
        StoreRaw("Strings", c.name, c.type, c.bytes);
    for (const Case &c : cases) {
        std::string text = "kept";
        EXPECT_EQ(Utils::GetRegistryValueString(kUser, std::string("Strings/") + c.name, text), c.ok) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    std::string text = "kept";
    EXPECT_FALSE(Utils::GetRegistryValueString(kUser, "Strings/Missing", text));
    EXPECT_FALSE(Utils::GetRegistryValueString(kUser, "Nokey/Missing", text));
    EXPECT_EQ(text, "kept");
}

TEST_F(RegistryTest, NamesStayInsideTheStore)
{
    SKIP_ON_WINDOWS("the file-backed store; in the system registry \"..\" is an ordinary key name");
    const std::string store = dir.file("velmor_rdb/registry");
    // Dot segments, backslashes, "@" and ".tmp-" names are each stored as ordinary names.
    for (const char *path : {"../../escape/v", "..\\..\\..\\v", "a/../../v", "./v", "k/../../x", "k/@", "k/.tmp-v"})
        EXPECT_TRUE(Utils::SetRegistryValueBinary(kUser, path, "x", 1)) << path;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
        std::string path = entry.path().string();
        // Either the entry lies inside the store, or it is one of the folders that lead to it.
        EXPECT_TRUE(path.rfind(store, 0) == 0 || store.rfind(path, 0) == 0) << path;
        EXPECT_EQ(path.find(".tmp-"), std::string::npos) << path; // no temporary file is left
    }
    // Each of them reads back as its own value.
    uint8_t byte = 0;
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "k/@", &byte, 1));
    // "@" is a value of its own; the default value of "k" stays unset.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, "k/", &byte, 1));
}

TEST_F(RegistryTest, LongNamesThatTheRegistryAcceptsAreStored)
{
    // Key names up to 255 characters, value names up to 16,383, whatever they hold.
    const std::string blanks(100, ' '), dots(90, '.');
    // 255 characters, the key limit, ending in dots.
    const std::string longest_key = std::string(200, 'K') + std::string(55, '.');
    const std::string longest_value(16383, '.');
    const std::string paths[] = {
        "Software/" + blanks + "/Value",
        "Software/Tool/" + dots,
        longest_key + "/" + longest_value,
        "Software/Tool/" + longest_value,
        "Software/Tool/" + std::string(16382, '.'),
        blanks + "/",
    };
    // Path i stores the byte i + 1, so a read that reached the wrong value would show a different
    // byte.
    for (size_t i = 0; i < sizeof(paths) / sizeof(paths[0]); ++i) {
        const uint8_t byte = static_cast<uint8_t>(i + 1);
        EXPECT_TRUE(Utils::SetRegistryValueBinary(kUser, paths[i], &byte, 1)) << i;
    }
    for (size_t i = 0; i < sizeof(paths) / sizeof(paths[0]); ++i) {
        uint8_t byte = 0;
        EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, paths[i], &byte, 1)) << i;
        EXPECT_EQ(byte, i + 1) << i; // each its own value
    }
    // They compare ignoring case, as short names do.
    std::string lower = longest_key;
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    uint8_t byte = 0;
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, lower + "\\" + longest_value, &byte, 1));
    // 3 because paths[2] is the longest key with the longest value name.
    EXPECT_EQ(byte, 3);
    // The longest key holds no value named by 90 dots, and no key of dots was created.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, longest_key + "/" + dots, &byte, 1));
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, dots + "/" + longest_value, &byte, 1));

}

// The registry counts names in UTF-16 units: a byte string's length is no measure
// of them, and a character beyond the BMP takes two.
TEST_F(RegistryTest, NameLimitsCountUtf16Units)
{
    // The smiley is two UTF-16 units: 253 accented letters plus it make 255, the key limit.
    const std::u16string e_acute = u"\u00e9", smiley = u"\U0001F600";
    auto repeat = [](const std::u16string &unit, size_t count) {
        std::u16string text;
        for (size_t i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    const struct
    {
        const char *name;
        std::u16string key, value;
        bool stored;
    } cases[] = {
        {"ascii key at the limit", repeat(u"k", 255), u"v", true},
        {"ascii key past it", repeat(u"k", 256), u"v", false},
        {"ascii value at the limit", u"k", repeat(u"v", 16383), true},
        {"ascii value past it", u"k", repeat(u"v", 16384), false},
        {"accented key at the limit", repeat(e_acute, 255), u"v", true},
        {"accented key past it", repeat(e_acute, 256), u"v", false},
        {"accented value at the limit", u"k", repeat(e_acute, 16383), true},
        {"accented value past it", u"k", repeat(e_acute, 16384), false},
        {"key with a pair at the limit", repeat(e_acute, 253) + smiley, u"v", true},
        {"key with a pair past it", repeat(e_acute, 254) + smiley, u"v", false},
        {"value with a pair at the limit", u"k", repeat(e_acute, 16381) + smiley, true},
        {"value with a pair past it", u"k", repeat(e_acute, 16382) + smiley, false},
    };
    for (const auto &c : cases) {
        const std::string key = test_platform::InSystemCodePage(c.key);
        const std::string value = test_platform::InSystemCodePage(c.value);
        // A '?' in the converted text marks a character the code page lacks; such a case is
        // skipped, not counted.
        if (key.find('?') != std::string::npos || value.find('?') != std::string::npos) {
            std::cout << "(not run: " << c.name << ": the system's code page has no such character)\n";
            continue;
        }
        const std::string path = key + "/" + value;
        const uint8_t stored = 0x5A;
        EXPECT_EQ(Utils::SetRegistryValueBinary(kUser, path, &stored, 1), c.stored) << c.name;
        uint8_t read = 0;
        EXPECT_EQ(Utils::GetRegistryValueBinary(kUser, path, &read, 1), c.stored) << c.name;
        // On a refused write the read fails and leaves 0, so nothing partial was kept.
        EXPECT_EQ(read, c.stored ? stored : 0) << c.name;
    }
}

TEST_F(RegistryTest, StoreKeepsItsFormsAndTheRegistrysLimits)
{
    SKIP_ON_WINDOWS("the file-backed store and its files");
    // A value stored in the store's plain form reads as before.
    const std::string key_folder = dir.file("velmor_rdb/registry/HKEY_CURRENT_USER/old%20key");
    fs::create_directories(key_folder);
    // The file holds four bytes before "xy"; the two-byte read shows that only the bytes after
    // them are the value.
    dir.write("velmor_rdb/registry/HKEY_CURRENT_USER/old%20key/a%2Eb.val", std::string("\x03\0\0\0xy", 6));
    char read[2] = {};
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "Old Key/A.b", read, 2));
    EXPECT_EQ(std::string(read, 2), "xy");

    // Names beyond what the registry takes are refused, as it refuses them.
    EXPECT_FALSE(Utils::SetRegistryValueBinary(kUser, std::string(256, 'k') + "/v", "x", 1));
    EXPECT_FALSE(Utils::SetRegistryValueBinary(kUser, "k/" + std::string(16384, 'v'), "x", 1));
    EXPECT_TRUE(Utils::SetRegistryValueBinary(kUser, std::string(255, 'k') + "/v", "x", 1));

    // Long keys inside long keys: here only, as Wine refuses a key path of
    // more than 255 characters in one call.
    const std::string long_key = std::string(200, 'L') + std::string(55, '.');
    // Each component is at most 255 characters while the whole path is longer, and the value name
    // is 300 dots.
    const std::string nested = long_key + "/" + long_key + "/" + std::string(300, '.');
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, nested, "z", 1));
    char byte = 0;
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, nested, &byte, 1));
    EXPECT_EQ(byte, 'z');
    // The same names one level higher are a different, missing value.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(kUser, long_key + "/" + std::string(300, '.'), &byte, 1));
    // Even the 300-dot value name is kept in file names of at most 255 bytes.
    for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_LE(entry.path().filename().string().size(), 255u) << entry.path();
}

TEST_F(RegistryTest, ValuesPersistAcrossProcesses)
{
    SKIP_ON_WINDOWS("the values are the system registry's, which every process shares");
#ifndef _WIN32
    // Another process writes; this one reads what it wrote, then the other reads back.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = Utils::SetRegistryValueBinary(kUser, "Software/Shared/Value", "persist", 7);
        // _exit ends the child without running atexit handlers or static destructors; the result
        // reaches the parent through the exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    char buffer[7] = {};
    // The parent reads what the child wrote, by another case and separator.
    EXPECT_TRUE(Utils::GetRegistryValueBinary(kUser, "software\\shared\\value", buffer, 7));
    EXPECT_EQ(std::string(buffer, 7), "persist");

    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "Software/Shared/Reply", "ok", 2));
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char reply[2] = {};
        // The second child reads what the parent wrote, so values pass in both directions.
        bool ok = Utils::GetRegistryValueBinary(kUser, "Software/Shared/Reply", reply, 2) &&
                  memcmp(reply, "ok", 2) == 0;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST_F(RegistryTest, KeysOpenedForReadingAreNotWritten)
{
    ASSERT_TRUE(Utils::SetRegistryValueBinary(kUser, "Ro/Value", "a", 1));
    platform::RegistryKey key;
    ASSERT_TRUE(platform::RegistryOpenKey(kUser, "Ro", &key));
    // A key opened for reading refuses writes.
    EXPECT_FALSE(platform::RegistrySetValue(key, "Value", platform::kRegistryTypeBinary, "b", 1));
    platform::RegistryCloseKey(key);
    // Two separators in a row leave an empty name between them, which cannot be opened.
    EXPECT_FALSE(platform::RegistryOpenKey(kUser, "Ro\\\\Empty", &key)); // an empty component
}

} // namespace
