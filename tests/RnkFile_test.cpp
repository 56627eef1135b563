// Name tables: the RNK record search, damaged records, the name inside a
// table string, and the names an archive takes from its tables.
#include "RnkFile.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "ArchiveBuilder.h"
#include "RdbProbe.h"
#include "TempDir.h"

namespace {

using Record = ArchiveBuilder::RnkRecord;

bool LoadTable(RnkFile &table, const std::string &bytes)
{
    return table.Load(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string U32(uint32_t v)
{
    std::string out;
    ArchiveBuilder::PutU32(out, v);
    return out;
}

TEST(RnkFileLoad, TooShortOrNull)
{
    RnkFile table;
    EXPECT_FALSE(table.Load(nullptr, 100));
    EXPECT_FALSE(LoadTable(table, std::string(23, '\0')));
    // Exactly 24 bytes whose header_size points past the end: no records.
    std::string header = ArchiveBuilder::RnkTable({});
    ASSERT_EQ(header.size(), 24u);
    header.replace(8, 4, U32(1000));
    EXPECT_TRUE(LoadTable(table, header));
    EXPECT_TRUE(table.records.empty());
}

TEST(RnkFileLoad, SearchSkipsJunkAndUnalignedRecords)
{
    std::string bytes = ArchiveBuilder::RnkTable({Record{5, {"five", "alt"}, "xIRNK"}, Record{3, {"three"}, "\x01"},
                                                  Record{9, {}, ""}},
                                                 "junk!");
    RnkFile table;
    ASSERT_TRUE(LoadTable(table, bytes));
    ASSERT_EQ(table.records.size(), 3u);
    EXPECT_EQ(table.records[5], (std::vector<std::string>{"five", "alt"}));
    EXPECT_EQ(table.records[3], (std::vector<std::string>{"three"}));
    EXPECT_TRUE(table.records[9].empty());
    // Ascending ids.
    EXPECT_EQ(table.records.begin()->first, 3u);
}

TEST(RnkFileLoad, HeaderSizeStartsTheSearch)
{
    std::string bytes = ArchiveBuilder::RnkTable({Record{1, {"one"}, ""}, Record{2, {"two"}, ""}});
    // The second record begins after the 24-byte header and the first record.
    size_t second = bytes.find("IRNK0000", 25);
    bytes.replace(8, 4, U32(static_cast<uint32_t>(second - 3)));
    RnkFile table;
    ASSERT_TRUE(LoadTable(table, bytes));
    ASSERT_EQ(table.records.size(), 1u);
    EXPECT_EQ(table.records.count(2), 1u);
}

TEST(RnkFileLoad, LaterRecordOfAnIdWins)
{
    RnkFile table;
    ASSERT_TRUE(LoadTable(table, ArchiveBuilder::RnkTable({Record{4, {"old"}, ""}, Record{4, {"new"}, ""}})));
    EXPECT_EQ(table.records[4], (std::vector<std::string>{"new"}));
    ASSERT_TRUE(LoadTable(table, ArchiveBuilder::RnkTable({Record{4, {"old"}, ""}, Record{4, {}, ""}})));
    EXPECT_TRUE(table.records[4].empty());
    // A second load replaces the records.
    ASSERT_TRUE(LoadTable(table, ArchiveBuilder::RnkTable({Record{8, {"x"}, ""}})));
    EXPECT_EQ(table.records.size(), 1u);
}

// One hand-made record after a 24-byte header, then a good record.
std::string WithBadRecord(const std::string &bad)
{
    std::string bytes = ArchiveBuilder::RnkTable({});
    bytes += bad;
    bytes += ArchiveBuilder::RnkTable({Record{7, {"seven"}, ""}}).substr(24);
    return bytes;
}

std::string RawRecord(uint32_t record_size, uint32_t file_id, uint32_t name_count, const std::string &rest)
{
    return "IRNK0000" + U32(record_size) + U32(file_id) + U32(name_count) + rest;
}

TEST(RnkFileLoad, DamagedRecordsAreSkipped)
{
    struct Case
    {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"offset past the end", WithBadRecord(RawRecord(28, 1, 1, U32(0xFFFFFF00) + std::string("ab\0\0", 4)))},
        {"huge name_count", WithBadRecord(RawRecord(24, 1, 0xFFFFFFFF, U32(24)))},
        {"record_size 0", WithBadRecord(RawRecord(0, 1, 1, U32(24) + std::string("a\0\0\0", 4)))},
    };
    for (const Case &c : cases) {
        RnkFile table;
        ASSERT_TRUE(LoadTable(table, c.bytes)) << c.what;
        EXPECT_EQ(table.records[7], (std::vector<std::string>{"seven"})) << c.what;
    }

    // record_size 0 moves the search one byte on: the record itself still counts.
    RnkFile table;
    ASSERT_TRUE(LoadTable(table, cases[2].bytes));
    EXPECT_EQ(table.records.count(1), 1u);
    EXPECT_EQ(table.records[1], (std::vector<std::string>{"a"}));
    // A refused load begins with the reset too: nothing of the last table stays.
    EXPECT_FALSE(LoadTable(table, std::string(23, '\0')));
    EXPECT_TRUE(table.records.empty());
    RnkFile skipped;
    ASSERT_TRUE(LoadTable(skipped, cases[0].bytes));
    EXPECT_EQ(skipped.records.count(1), 0u);
}

TEST(RnkFileLoad, OffsetsRepeatingOneTextAreSkipped)
{
    // 300 offsets at one 100-byte text: 30 KB of copies from a table of
    // under 2 KB. Scaled up, a few MB of table would ask for terabytes.
    std::string offsets;
    for (int i = 0; i < 300; i++)
        offsets += U32(20 + 4 * 300);
    std::string repeated = RawRecord(20 + 4 * 300 + 101, 1, 300, offsets + std::string(100, 'n') + '\0');
    RnkFile table;
    ASSERT_TRUE(LoadTable(table, WithBadRecord(repeated)));
    EXPECT_EQ(table.records.count(1), 0u);
    EXPECT_EQ(table.records[7], (std::vector<std::string>{"seven"}));

    // A few shared texts are no damage.
    std::string shared = RawRecord(20 + 4 * 3 + 5, 2, 3, U32(32) + U32(32) + U32(32) + "name" + '\0');
    ASSERT_TRUE(LoadTable(table, WithBadRecord(shared)));
    EXPECT_EQ(table.records[2], (std::vector<std::string>{"name", "name", "name"}));
}

TEST(RnkFileLoad, StringWithoutZeroByteBeforeTheEnd)
{
    std::string bytes = ArchiveBuilder::RnkTable({Record{7, {"seven"}, ""}});
    bytes += RawRecord(40, 1, 1, U32(24) + "unterminated");
    RnkFile table;
    ASSERT_TRUE(LoadTable(table, bytes));
    EXPECT_EQ(table.records.count(1), 0u);
    EXPECT_EQ(table.records.count(7), 1u);
    // A fixed part that does not fit is never taken.
    std::string cut = ArchiveBuilder::RnkTable({}) + RawRecord(20, 2, 0, "").substr(0, 19);
    ASSERT_TRUE(LoadTable(table, cut));
    EXPECT_TRUE(table.records.empty());
}

// The plain reading of a table: every string scanned to its zero byte, a
// record taken only when all its strings lie inside the data and all strings
// taken so far, with their offsets, stay within twice the table's size.
std::map<uint32_t, std::vector<std::string>> PlainReading(const std::string &t)
{
    std::map<uint32_t, std::vector<std::string>> records;
    auto u32 = [&](uint64_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = (v << 8) | static_cast<uint8_t>(t[at + i]);
        return v;
    };
    uint64_t budget = 2 * t.size();
    for (uint64_t p = u32(8); p + 20 <= t.size();) {
        if (t.compare(p, 8, "IRNK0000") != 0) {
            p++;
            continue;
        }
        const uint64_t count = u32(p + 16);
        bool ok = count <= (t.size() - p - 20) / 4;
        std::vector<std::string> strings;
        uint64_t cost = 0;
        for (uint64_t i = 0; ok && i < count; i++) {
            const uint64_t start = p + u32(p + 20 + 4 * i);
            const size_t end = start < t.size() ? t.find('\0', start) : std::string::npos;
            ok = end != std::string::npos;
            if (ok) {
                cost += end - start + 5;
                ok = cost <= budget;
                strings.push_back(t.substr(start, end - start));
            }
        }
        if (ok) {
            budget -= cost;
            records[u32(p + 12)] = strings;
        }
        p += u32(p + 8) ? u32(p + 8) : 1;
    }
    return records;
}

// Tables made to hurt: long runs without a zero byte (some to the end of
// the data), many records whose offsets all point into them or at one text,
// overlapping records, offsets past the end, odd record sizes.
std::string HostileTable(std::mt19937 &rng)
{
    struct Planned
    {
        uint32_t record_size, file_id;
        std::vector<std::pair<size_t, uint32_t>> targets; // text, bytes into it
        bool tail;
    };
    const size_t text_count = 1 + rng() % 5;
    std::vector<Planned> planned(5 + rng() % 120);
    uint32_t records_size = 0;
    for (Planned &p : planned) {
        const uint32_t count = static_cast<uint32_t>(rng() % 5);
        for (uint32_t i = 0; i < count; i++)
            p.targets.push_back({rng() % (text_count + 2), static_cast<uint32_t>(rng() % 4)});
        p.tail = rng() % 4 == 0;
        p.record_size = 20 + 4 * count + (p.tail ? 2 : 0);
        if (rng() % 8 == 0)
            p.record_size = static_cast<uint32_t>(rng() % 24); // overlapping, or 0
        p.file_id = static_cast<uint32_t>(rng() % 40);
        records_size += 20 + 4 * count + (p.tail ? 2 : 0);
    }

    std::string texts;
    std::vector<uint32_t> text_at;
    const uint32_t texts_start = 24 + records_size;
    for (size_t k = 0; k < text_count; k++) {
        text_at.push_back(texts_start + static_cast<uint32_t>(texts.size()));
        texts += std::string(1 + rng() % 700, static_cast<char>('a' + k));
        if (k + 1 < text_count ? rng() % 3 != 0 : rng() % 2 != 0)
            texts.push_back('\0'); // the last run may reach the end of the data
    }

    std::string t = ArchiveBuilder::RnkTable({});
    for (const Planned &p : planned) {
        const uint32_t r = static_cast<uint32_t>(t.size());
        const uint32_t fixed = 20 + 4 * static_cast<uint32_t>(p.targets.size());
        std::string offsets;
        for (const auto &target : p.targets) {
            if (target.first == text_count)
                offsets += U32(0xFFFFFF00u); // past the end
            else if (target.first == text_count + 1)
                offsets += U32(p.tail ? fixed : 1); // its own short text, or into its own header
            else
                offsets += U32(text_at[target.first] + target.second - r);
        }
        t += "IRNK0000" + U32(p.record_size) + U32(p.file_id) + U32(static_cast<uint32_t>(p.targets.size())) +
             offsets;
        if (p.tail)
            t += std::string("k\0", 2);
    }
    return t + texts;
}

TEST(RnkFileLoad, HostileTablesGiveThePlainReading)
{
    std::mt19937 rng(12345);
    for (int n = 0; n < 400; n++) {
        const std::string bytes = HostileTable(rng);
        RnkFile table;
        ASSERT_TRUE(LoadTable(table, bytes));
        ASSERT_EQ(table.records, PlainReading(bytes)) << "table " << n;
    }
}

TEST(RnkFileLoad, RecordsPointingIntoOneRunWithoutZeroByte)
{
    // A long run to the end of the data and many small records whose offset
    // points into it: each of them is skipped, the good record is kept.
    std::string bytes = ArchiveBuilder::RnkTable({Record{7, {"seven"}, ""}});
    for (uint32_t k = 0; k < 2000; k++)
        bytes += RawRecord(24, 100 + k, 1, U32(static_cast<uint32_t>((2000 - k) * 24 + 5 * k)));
    bytes += std::string(20000, 'r');
    RnkFile table;
    // The search for each string's end stays short: the table is looked
    // through a few times in all, not once per record.
    uint64_t looked_at = 0;
    RnkFile::CountZeroSearchForTesting(&looked_at);
    const bool loaded = LoadTable(table, bytes);
    RnkFile::CountZeroSearchForTesting(nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_LE(looked_at, 4 * bytes.size());
    ASSERT_EQ(table.records.size(), 1u);
    EXPECT_EQ(table.records[7], (std::vector<std::string>{"seven"}));
    ASSERT_EQ(PlainReading(bytes), table.records);

    // The same with a zero byte at the end of the run: every record now has
    // a long string, and they are taken while the table's size allows.
    bytes.back() = '\0';
    ASSERT_TRUE(LoadTable(table, bytes));
    EXPECT_GT(table.records.size(), 1u);
    EXPECT_LT(table.records.size(), 2001u);
    EXPECT_EQ(table.records, PlainReading(bytes));
}

TEST(RnkFileNames, NameInsideBrackets)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc\xEF\xBC\xBBSword\xEF\xBC\xBD" "def", "Sword"},
        {"\xEF\xBC\xBBSword", "Sword"},
        {"Sword", "Sword"},
        {"\xEF\xBC\xBB\xEF\xBC\xBD", ""},
        {"x\xEF\xBC\xBD\xEF\xBC\xBBy", "y"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_file_name(c.first), c.second) << c.first;
}

TEST(RnkFileNames, ArchiveTakesFirstStringOfEachRecord)
{
    ArchiveBuilder b;
    b.Add(1, 0x563BDEF1, "a");
    b.Add(2, 0x563BDEF1, "b");
    b.Add(3, 0x563BDEF1, "c");
    b.Add(100, ArchiveBuilder::kNameType,
          ArchiveBuilder::RnkTable({Record{1, {"\xEF\xBC\xBB" "Body\xEF\xBC\xBD", "unused"}, ""},
                                    Record{2, {"first"}, ""}, Record{3, {}, ""}}));
    // A later table wins for id 2; a compressed table in another container.
    b.AddNameTable(101, {{2, "second"}}, true, 3);
    // A damaged table is skipped and changes nothing.
    b.Add(102, ArchiveBuilder::kNameType, "").stored = std::string("tiny");
    b.entries().back().uncompressed_size = 1000;
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());

    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    const auto &names = rdb.name_map();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(1), "Body");
    EXPECT_EQ(names.at(2), "second");
    EXPECT_EQ(names.count(3), 0u);
    EXPECT_EQ(rdb.FindFileByName("body"), 0u);
    EXPECT_EQ(rdb.FindFileByName("second.g1m"), 1u);
}

TEST(RnkFileNames, TableNamedByManyEntriesKeepsListOrder)
{
    // Entries 0 and 1 hold two tables that both name id 1; many later
    // entries point at table 0's data record again, one of them after a
    // third table: the last table in list order still wins for every id.
    ArchiveBuilder b;
    b.AddNameTable(100, {{1, "from first"}, {3, "three"}});
    b.AddNameTable(101, {{1, "from second"}, {2, "two"}});
    for (int k = 0; k < 40; k++)
        b.Add(200 + k, ArchiveBuilder::kNameType, "unused").address = std::string("0@0");
    b.AddNameTable(102, {{3, "from third"}});
    b.Add(300, ArchiveBuilder::kNameType, "unused").address = std::string("0@0");
    // Same record read as a chunk run: another reading, which fails.
    b.Add(301, ArchiveBuilder::kNameType, "unused").address = std::string("0@0");
    b.entries().back().extra_flags = ArchiveBuilder::kCompressedFlag;
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());

    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    const auto &names = rdb.name_map();
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names.at(1), "from first");
    EXPECT_EQ(names.at(2), "two");
    EXPECT_EQ(names.at(3), "three");
}

} // namespace
