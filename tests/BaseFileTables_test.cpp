/*
 * Tests BaseFile's table and string helpers under both byte orders: offset pointers into an image,
 * in-place adding to table entries, the search for the highest entry, packed string lists, and
 * strings read through offsets. Each test builds a small buffer, runs a little-endian and a
 * big-endian OrderedFile over it, and checks the exact pointers, values or texts. The last test
 * puts the tables one byte past an aligned start, so the helpers are expected to read and write
 * them there.
 */
#include "BaseFile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A file-format object whose byte order the test chooses.
class OrderedFile : public BaseFile
{
public:
    explicit OrderedFile(bool big) { big_endian = big; }
};

// The tests take the host to be little-endian, where this gives a value's big-endian stored form.
uint32_t Swap(uint32_t v)
{
    return __builtin_bswap32(v);
}

} // namespace

TEST(BaseFileTables, OffsetPointersHonourByteOrder)
{
    uint8_t image[64] = {};
    const uint32_t table[] = {8, 20};
    const uint32_t swapped_table[] = {Swap(8), Swap(20)};

    OrderedFile little(false), big(true);
    EXPECT_EQ(little.GetOffsetPtr(image, 12), image + 12);
    // The index form adds table[1], which is 20, to the base.
    EXPECT_EQ(little.GetOffsetPtr(image, table, 1), image + 20);
    EXPECT_EQ(big.GetOffsetPtr(image, Swap(12)), image + 12);
    EXPECT_EQ(big.GetOffsetPtr(image, swapped_table, 1), image + 20);
    // With the trailing true, the big-endian object reads the table unswapped, so the 8 is taken
    // as it is.
    EXPECT_EQ(big.GetOffsetPtr(image, table, 0, true), image + 8);
}

TEST(BaseFileTables, ModTableWrapsAndKeepsObjectOrder)
{
    OrderedFile little(false), big(true);
    uint32_t entries[] = {2, 100, 0xFFFFFFFF};
    // Adds -4 to the first two entries only: 2 wraps to 0xFFFFFFFE, 100 becomes 96, and the third
    // entry is left alone.
    little.ModTable(entries, 2, -4);
    EXPECT_EQ(entries[0], 0xFFFFFFFEu);
    EXPECT_EQ(entries[1], 96u);
    EXPECT_EQ(entries[2], 0xFFFFFFFFu);

    uint32_t big_entries[] = {Swap(0x100), Swap(0xFFFFFFFF)};
    // The sum is done on the big-endian value: 0x100 + 1 is stored back as Swap(0x101), and
    // 0xFFFFFFFF + 1 wraps to 0.
    big.ModTable(big_entries, 2, 1);
    EXPECT_EQ(big_entries[0], Swap(0x101));
    EXPECT_EQ(big_entries[1], 0u);
}

TEST(BaseFileTables, HighestValueIndex)
{
    OrderedFile little(false), big(true);
    uint32_t values[] = {0, 5, 7, 7};
    // On a tie the first index holding the value wins: of the two 7s, the one at index 2.
    EXPECT_EQ(little.GetHighestValueIdx(values, 4), 2u);
    uint32_t zeros[] = {0, 0};
    // When every entry is zero, or the count is zero, the result is 0xFFFFFFFF, so a zero is never
    // reported as the highest.
    EXPECT_EQ(little.GetHighestValueIdx(zeros, 2), 0xFFFFFFFFu);
    EXPECT_EQ(little.GetHighestValueIdx(values, 0), 0xFFFFFFFFu);
    uint32_t unsigned_values[] = {0x7FFFFFFF, 0x80000000};
    // Entries compare unsigned, so 0x80000000 beats 0x7FFFFFFF.
    EXPECT_EQ(little.GetHighestValueIdx(unsigned_values, 2), 1u);

    // Stored big-endian: 1 then 256; read natively, the first looks larger.
    uint32_t stored[] = {Swap(1), Swap(256)};
    EXPECT_EQ(big.GetHighestValueIdx(stored, 2), 1u);
    EXPECT_EQ(big.GetHighestValueIdx(stored, 2, true), 0u);
}

TEST(BaseFileTables, StringListWrittenAndLookedUp)
{
    OrderedFile file(false);
    const std::vector<std::string> list = {"ab", "", "c"};
    uint8_t buf[16];
    memset(buf, 0x77, sizeof(buf));
    // Each string is written with its zero byte: "ab\0", "\0" and "c\0" make 6 bytes, and byte 6
    // keeping 0x77 shows nothing is written past them.
    uint8_t *end = file.WriteStringList(buf, list);
    EXPECT_EQ(end, buf + 6);
    const uint8_t expected[] = {'a', 'b', 0, 0, 'c', 0, 0x77};
    EXPECT_EQ(memcmp(buf, expected, sizeof(expected)), 0);
    EXPECT_EQ(file.WriteStringList(buf, {}), buf);

    // Offsets start at 8 and advance by each length plus one, so "ab" is at 8 and "c" at 12; the
    // empty string gives 0, and a missing one gives 0xFFFFFFFF.
    EXPECT_EQ(file.GetStringOffset(8, list, "c"), 12u);
    EXPECT_EQ(file.GetStringOffset(8, list, "ab"), 8u);
    EXPECT_EQ(file.GetStringOffset(8, list, ""), 0u);
    EXPECT_EQ(file.GetStringOffset(8, list, "zz"), 0xFFFFFFFFu);

    const char *packed = reinterpret_cast<const char *>(buf);
    // The third argument is the number of strings searched: "c" is the third string, at +4, so a
    // count of 2 misses it; "a" is only a prefix of "ab" and matches nothing.
    EXPECT_EQ(file.FindString(packed, "c", 3), packed + 4);
    EXPECT_EQ(file.FindString(packed, "", 3), packed + 3);
    EXPECT_EQ(file.FindString(packed, "c", 2), nullptr);
    EXPECT_EQ(file.FindString(packed, "a", 3), nullptr);
}

TEST(BaseFileTables, StringsReadThroughOffsets)
{
    OrderedFile little(false), big(true);
    uint8_t image[32] = {};
    memcpy(image + 4, "name", 5);
    // "A\u00e9\u20ac" as 16-bit units at an odd address, then a zero unit.
    const char16_t units[] = {u'A', char16_t(0xE9), char16_t(0x20AC), 0};
    memcpy(image + 11, units, sizeof(units));

    EXPECT_EQ(little.GetString(image, 4), "name");
    EXPECT_EQ(big.GetString(image, Swap(4)), "name");
    // With true, the big-endian object takes the offset 4 natively instead of swapping it.
    EXPECT_EQ(big.GetString(image, 4, true), "name");
    EXPECT_EQ(little.GetString16(image, 11), std::u16string(units));
    // U+00E9 becomes two UTF-8 bytes and U+20AC three.
    EXPECT_EQ(little.GetString16AsUtf8(image, 11), "A\xC3\xA9\xE2\x82\xAC");

    // Offset 0 is the empty string and never touches the base.
    EXPECT_EQ(little.GetString(nullptr, 0), "");
    EXPECT_EQ(little.GetString16(nullptr, 0), u"");
    EXPECT_EQ(big.GetString16AsUtf8(nullptr, 0), "");
}

TEST(BaseFileTables, TablesAtOddAddressesInAnImage)
{
    // Tables inside a file image need not be aligned: one byte in.
    alignas(4) uint8_t image[64] = {};
    uint32_t *table = reinterpret_cast<uint32_t *>(image + 1);
    const uint32_t values[4] = {3, 9, Swap(40), 7};
    memcpy(image + 1, values, sizeof(values));

    OrderedFile little(false), big(true);
    EXPECT_EQ(little.GetOffsetPtr(image, table, 1), image + 9);
    EXPECT_EQ(big.GetOffsetPtr(image, table, 0, true), image + 3);
    // Swap(40) is read through big-endian as 40.
    EXPECT_EQ(big.GetOffsetPtr(image, table, 2), image + 40);
    EXPECT_EQ(little.GetHighestValueIdx(table, 4, true), 2u);
    EXPECT_EQ(big.GetHighestValueIdx(table, 4), 1u); // 9 << 24 once swapped

    // Adds -1 to the first two entries: 3 becomes 2 and 9 becomes 8.
    little.ModTable(table, 2, -1);
    uint32_t after[4];
    memcpy(after, image + 1, sizeof(after));
    EXPECT_EQ(after[0], 2u);
    EXPECT_EQ(after[1], 8u);
    EXPECT_EQ(after[2], Swap(40)); // beyond the count
    big.ModTable(table + 0, 1, 0x100);
    memcpy(after, image + 1, sizeof(after));
    // Read big-endian, the stored 2 is Swap(2); 0x100 is added to that and the sum is stored
    // swapped back.
    EXPECT_EQ(after[0], Swap(Swap(2) + 0x100));
    EXPECT_EQ(after[1], 8u);
}
