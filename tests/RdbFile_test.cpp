// The archive model: addresses, loading the index, saving it, and lookups.
#include "RdbFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "ArchiveBuilder.h"
#include "MemoryStream.h"
#include "RdbProbe.h"
#include "RnkFile.h"
#include "TempDir.h"
#include "TypeTableRows.h"
#include "UtilsString.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Type ids that the tests give to entries; GetTypeByExtension maps the text "g1t" to kG1t, as the
// lookup tests check.
constexpr uint32_t kG1m = 0x563BDEF1;
constexpr uint32_t kG1t = 0xAFBEC60C;

// Builds the 32-byte index header: an 8-byte magic, four 32-bit words (header_size, a fixed 10,
// entry_count, header_word) and an 8-byte zero-padded "data/" field. The loader looks for the
// first record at header_size, so header_size 0 makes it meet this header's own magic. The empty
// save in EmptyArchiveAndPadding matches IndexHeader(32, 0, 0), so a saved header carries these
// fixed fields with the object's header value as the last word.
std::string IndexHeader(uint32_t header_size = 32, uint32_t entry_count = 0, uint32_t header_word = 7)
{
    std::string out = "_DRK0000";
    ArchiveBuilder::PutU32(out, header_size);
    ArchiveBuilder::PutU32(out, 10);
    ArchiveBuilder::PutU32(out, entry_count);
    ArchiveBuilder::PutU32(out, header_word);
    // The length argument keeps the embedded zero bytes; built from the literal alone, the string
    // would end after "data/".
    out += std::string("data/\0\0\0", 8);
    return out;
}

// An index record with the given size fields, then whatever follows.
std::string IndexRecord(uint32_t record_size, uint32_t payload_size, const std::string &rest, uint32_t file_id = 1)
{
    // Lays out the 48-byte fixed part: "IDRK", the bytes 01 00 00 00, record_size, a zero word,
    // payload_size, zero words and a zero 64-bit field, and file_id at byte 36. The loader takes
    // record_size - 48 - payload_size extra bytes before the payload, so record_size 48 with
    // payload 0 is an external entry with no address.
    std::string out = "IDRK";
    out += std::string("\x01\x00\x00\x00", 4);
    ArchiveBuilder::PutU32(out, record_size);
    ArchiveBuilder::PutU32(out, 0);
    ArchiveBuilder::PutU32(out, payload_size);
    ArchiveBuilder::PutU32(out, 0);
    ArchiveBuilder::PutU64(out, 0);
    ArchiveBuilder::PutU32(out, 0);
    ArchiveBuilder::PutU32(out, file_id);
    ArchiveBuilder::PutU32(out, 0);
    ArchiveBuilder::PutU32(out, 0);
    return out + rest;
}

// An index record holding an address, padded to 4 bytes.
std::string AddressRecord(const std::string &address, uint32_t file_id = 1)
{
    // record_size counts the address and its zero byte but not the padding: "1a0@40" gives payload
    // 7 and record_size 55, and the bytes are padded to 56.
    std::string rec = IndexRecord(static_cast<uint32_t>(48 + address.size() + 1),
                                  static_cast<uint32_t>(address.size() + 1), address + std::string(1, '\0'), file_id);
    // Rounds up to a multiple of 4, e.g. (59 + 3) / 4 * 4 = 60; the next record starts after the
    // padding, at 32 + 60 = 92 in the saving test.
    rec.resize((rec.size() + 3) / 4 * 4, '\0');
    return rec;
}

Bytes ToBytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Binary and truncating, so zero bytes in content are written as they are and a reused path holds
// only the new content; empty content makes an empty container file.
void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Loads bytes into a probe and returns what the load printed on stderr.
std::string LoadCapturing(RdbProbe &rdb, const std::string &bytes, bool *result)
{
    // Stderr is captured around the load because the loader reports failures there, and the
    // failure tests compare that text exactly.
    testing::internal::CaptureStderr();
    *result = rdb.LoadBytes(ToBytes(bytes));
    return testing::internal::GetCapturedStderr();
}

// ---- model and addresses ----

TEST(RdbFileModel, NewObjectIsEmpty)
{
    // A fresh object reports "not found" as SIZE_MAX, has no write container and both write
    // indices at -1, and has header value 0.
    RdbProbe rdb("some/path.rdb");
    EXPECT_EQ(rdb.GetNumFiles(), 0u);
    EXPECT_EQ(rdb.path(), "some/path.rdb");
    EXPECT_EQ(rdb.FindFileByID(0), SIZE_MAX);
    EXPECT_EQ(rdb.FindFileByName("x"), SIZE_MAX);
    EXPECT_FALSE(rdb.MatchesType(0, 0));
    EXPECT_FALSE(rdb.has_write_bin());
    EXPECT_EQ(rdb.write_index(), -1);
    EXPECT_EQ(rdb.write_subindex(), -1);
    EXPECT_EQ(rdb.header_value(), 0u);

    RdbFile unnamed;
    EXPECT_EQ(unnamed.GetNumFiles(), 0u);
}

// One address string, the entry fields it must decode to, and the container suffix it must name.
struct AddressCase
{
    const char *address;
    uint64_t offset;
    uint64_t size;
    int32_t bin_index;
    int32_t bin_subindex;
    const char *suffix;
};

class RdbFileAddress : public testing::TestWithParam<AddressCase>
{
};

// Each address goes into a one-entry index. An empty file with the expected suffix is created
// beside it because loading opens the container each entry names and fails when one is missing.
TEST_P(RdbFileAddress, DecodesIntoEntry)
{
    const AddressCase &c = GetParam();
    TempDir dir;
    std::string rdb_path = dir.file("a.rdb");
    WriteFile(rdb_path, IndexHeader(32, 1) + AddressRecord(c.address));
    WriteFile(rdb_path + c.suffix, "");

    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true)) << c.address;
    ASSERT_EQ(rdb.GetNumFiles(), 1u);
    const RdbEntry &e = rdb.entry(0);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.data_record_offset, c.offset);
    EXPECT_EQ(e.data_record_size, c.size);
    EXPECT_EQ(e.bin_index, c.bin_index);
    EXPECT_EQ(e.bin_subindex, c.bin_subindex);
    EXPECT_EQ(e.bin_suffix, c.suffix);
    EXPECT_FALSE(e.external);
    // has_bin confirms that the container named by the suffix was opened.
    EXPECT_TRUE(rdb.has_bin(c.suffix));
}

// Offset, size, index and subindex are read as hex in that order, so "1a0@40#10" gives index 16.
// As these rows show, each field skips leading spaces and stops at the first non-hex character
// ("12g4@8z" gives 0x12 and 8). An empty or unreadable field gives 0, and after a "#" only an "&"
// that follows it counts ("10@20&3#4" keeps subindex -1). Index -1 leaves the suffix plain; other
// negative values print as 64-bit unsigned, so -2 becomes 18446744073709551614.
INSTANTIATE_TEST_SUITE_P(
    Cases, RdbFileAddress,
    testing::Values(AddressCase{"1a0@40", 0x1a0, 0x40, -1, -1, ".bin"},
                    AddressCase{"1a0@40#2&5", 0x1a0, 0x40, 2, 5, ".bin2_5"},
                    AddressCase{"0@0&9", 0, 0, -1, 9, ".bin_9"},
                    AddressCase{"1a0@40#10", 0x1a0, 0x40, 16, -1, ".bin16"},
                    AddressCase{"1A0@4F#3", 0x1a0, 0x4f, 3, -1, ".bin3"},
                    AddressCase{"@10", 0, 0x10, -1, -1, ".bin"},
                    AddressCase{"1a0@xyz", 0x1a0, 0, -1, -1, ".bin"},
                    AddressCase{"10@20&3#4", 0x10, 0x20, 4, -1, ".bin4"},
                    AddressCase{"0@0#ffffffff", 0, 0, -1, -1, ".bin"},
                    AddressCase{"0@0#fffffffe", 0, 0, -2, -1, ".bin18446744073709551614"},
                    AddressCase{"0@0#80000000&1", 0, 0, INT32_MIN, 1, ".bin18446744071562067968_1"},
                    AddressCase{"ffffffffff@1", 0xffffffffffull, 1, -1, -1, ".bin"},
                    AddressCase{" 1a@ 2", 0x1a, 2, -1, -1, ".bin"},
                    AddressCase{"12g4@8z", 0x12, 8, -1, -1, ".bin"}));

// ---- loading ----

TEST(RdbFileLoad, KeepsEveryFieldOfTheRecords)
{
    // Sets every per-record field to a non-default value and checks that each comes back after
    // loading. The first entry lands at offset 0 of ".bin3" with record size 0x35, which is 53: 48
    // more than the five bytes of "hello".
    ArchiveBuilder b;
    auto &e = b.Add(0xCAFE0001, kG1m, "hello", false, 3);
    e.record_version = std::string("\x00\x02\x00\x03", 4);
    e.aux_word = 0xA5A5A5A5;
    e.extra_flags = 0x40;
    e.index_extra = {1, 2, 3, 4, 5};
    b.AddExternal(0xCAFE0002, kG1t, "ext");
    b.set_header_word(0xDEADBEEF);
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());

    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    ASSERT_EQ(rdb.GetNumFiles(), 2u);
    EXPECT_EQ(rdb.header_value(), 0xDEADBEEFu);

    const RdbEntry &a = rdb.entry(0);
    EXPECT_EQ(a.record_version, std::string("\x00\x02\x00\x03", 4));
    EXPECT_EQ(a.address, "0@35#3");
    EXPECT_EQ(a.bin_suffix, ".bin3");
    EXPECT_EQ(a.uncompressed_size, 5u);
    EXPECT_EQ(a.aux_word, 0xA5A5A5A5u);
    EXPECT_EQ(a.file_id, 0xCAFE0001u);
    EXPECT_EQ(a.type_id, kG1m);
    EXPECT_EQ(a.flags, 0x40u);
    EXPECT_EQ(a.extra, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    const RdbEntry &x = rdb.entry(1);
    // The external entry gets no address, no suffix, offset 0 and both indices -1, and it opens no
    // container, so bin_count stays at 1 for ".bin3".
    EXPECT_TRUE(x.external);
    EXPECT_TRUE(x.address.empty());
    EXPECT_TRUE(x.bin_suffix.empty());
    EXPECT_EQ(x.data_record_offset, 0u);
    EXPECT_EQ(x.bin_index, -1);
    EXPECT_EQ(x.bin_subindex, -1);
    EXPECT_EQ(rdb.bin_count(), 1u);
}

// entries_left is how many entries the object still holds after the failed load, since records
// read before the failing one are kept.
struct LoadFailure
{
    const char *what;
    std::string bytes;
    std::string message;
    size_t entries_left;
};

class RdbFileLoadFailure : public testing::TestWithParam<LoadFailure>
{
};

TEST_P(RdbFileLoadFailure, PrintsAndFails)
{
    const LoadFailure &c = GetParam();
    RdbProbe rdb("none.rdb");
    bool result = true;
    std::string printed = LoadCapturing(rdb, c.bytes, &result);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(printed, c.message) << c.what;
    EXPECT_EQ(rdb.GetNumFiles(), c.entries_left) << c.what;
}

// Two good external records (offsets 0x20 and 0x50), then whatever follows at 0x80.
std::string TwoGood()
{
    // entry_count 3 is only a hint, so the third record can be anything. Each failure placed after
    // TwoGood reports offset 80, which is 0x80 = 32 + 48 + 48.
    return IndexHeader(32, 3) + IndexRecord(48, 0, "") + IndexRecord(48, 0, "", 2);
}

// Offsets in the messages are hex without a prefix, so 20 is the first record at 0x20. Fewer than
// 32 bytes, or a header not starting "_DRK", gives "Invalid RDB file.". A record_size of 0 or
// below payload_size + 48 (50 < 4 + 48), extra bytes or an address running past the end, or a cut
// header gives "Something wrong". A payload without "@" fails to decode.
INSTANTIATE_TEST_SUITE_P(
    Cases, RdbFileLoadFailure,
    testing::Values(
        LoadFailure{"empty", "", "Invalid RDB file.\n", 0},
        LoadFailure{"31 bytes", IndexHeader().substr(0, 31), "Invalid RDB file.\n", 0},
        LoadFailure{"bad magic", "_DRX" + IndexHeader().substr(4), "Invalid RDB file.\n", 0},
        LoadFailure{"header_size 0", IndexHeader(0), "Unknown signature at offset 0\n", 0},
        LoadFailure{"record_size 0", IndexHeader() + IndexRecord(0, 0, ""), "Something wrong at offset 20\n", 0},
        LoadFailure{"record below payload + 48", IndexHeader() + IndexRecord(50, 4, "abc"),
                    "Something wrong at offset 20\n", 0},
        // The 32-bit difference wraps to 64, not below 48, and a readable
        // address follows the extra bytes: only the size comparison refuses it.
        LoadFailure{"payload above record_size",
                    IndexHeader() + IndexRecord(16, 0xFFFFFFD0u, std::string(16, 'x') + std::string("0@10\0", 5)),
                    "Something wrong at offset 20\n", 0},
        LoadFailure{"bad magic after good records", TwoGood() + "XDRK" + std::string(44, '\0'),
                    "Unknown signature at offset 80\n", 2},
        LoadFailure{"address without @", IndexHeader() + AddressRecord("abc"), "Cannot decode address abc at 20\n", 0},
        LoadFailure{"empty address", TwoGood() + AddressRecord(""), "Cannot decode address  at 80\n", 2},
        LoadFailure{"header cut short", TwoGood() + IndexRecord(48, 0, "").substr(0, 40),
                    "Something wrong at offset 80\n", 2},
        LoadFailure{"under 4 bytes left", TwoGood() + "ID", "Something wrong at offset 80\n", 2},
        LoadFailure{"extra bytes past the end", TwoGood() + IndexRecord(60, 0, "1234"),
                    "Something wrong at offset 80\n", 2},
        LoadFailure{"address without its zero byte", TwoGood() + IndexRecord(52, 4, "0@10"),
                    "Something wrong at offset 80\n", 2}));

TEST(RdbFileLoad, OddLayoutsThatLoad)
{
    // The same probe is loaded repeatedly; each LoadBytes replaces what the previous one loaded,
    // as the counts of 1 show.
    RdbProbe rdb("none.rdb");
    // header_size at or past the end: no entries, nothing opened.
    EXPECT_TRUE(rdb.LoadBytes(ToBytes(IndexHeader(32, 5))));
    EXPECT_EQ(rdb.GetNumFiles(), 0u);
    // Both fields at their maximum still give an empty, successful load.
    EXPECT_TRUE(rdb.LoadBytes(ToBytes(IndexHeader(0xFFFFFFFF, 0xFFFFFFFF))));
    EXPECT_EQ(rdb.GetNumFiles(), 0u);

    // A header_size that is not a multiple of 4 looks at the next multiple.
    EXPECT_TRUE(rdb.LoadBytes(ToBytes(IndexHeader(33, 1) + std::string(4, 'j') + IndexRecord(48, 0, ""))));
    // 33 is read as 36, so the four 'j' bytes at 32 to 35 are skipped and the record at 36 is
    // read.
    EXPECT_EQ(rdb.GetNumFiles(), 1u);

    // A huge entry_count is only a hint.
    EXPECT_TRUE(rdb.LoadBytes(ToBytes(IndexHeader(32, 0xFFFFFFFF) + IndexRecord(48, 0, ""))));
    EXPECT_EQ(rdb.GetNumFiles(), 1u);

    // An address that would begin at the end: the entry is dropped, the load goes on.
    bool result = false;
    // The second record claims 12 payload bytes but none follow, so its address would begin
    // exactly at the end of the data. Unlike the "extra bytes past the end" failure, this drops
    // the entry without a message.
    std::string printed = LoadCapturing(rdb, IndexHeader(32, 2) + IndexRecord(48, 0, "") + IndexRecord(60, 12, ""),
                                        &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(rdb.GetNumFiles(), 1u);

    // Same ids are both kept in index order; all external opens no container.
    EXPECT_TRUE(rdb.LoadBytes(ToBytes(IndexHeader(32, 2) + IndexRecord(48, 0, "", 9) + IndexRecord(48, 0, "", 9))));
    // FindFileByID returns the first entry with a repeated id, index 0. External entries open
    // nothing, so no container file is needed here.
    EXPECT_EQ(rdb.GetNumFiles(), 2u);
    EXPECT_EQ(rdb.bin_count(), 0u);
    EXPECT_EQ(rdb.FindFileByID(9), 0u);
}

TEST(RdbFileLoad, ContainersOpenedOncePerSuffix)
{
    ArchiveBuilder b;
    b.Add(1, kG1m, "a");
    b.Add(2, kG1m, "b");
    b.Add(3, kG1m, "c", false, 2, 5);
    b.Add(4, kG1m, "d", true, -1, 9);
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());
    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    // bin_count counts opened containers, one per distinct suffix: the two default entries share
    // ".bin", so four entries give three.
    EXPECT_EQ(rdb.bin_count(), 3u);
    EXPECT_TRUE(rdb.has_bin(".bin"));
    EXPECT_TRUE(rdb.has_bin(".bin2_5"));
    EXPECT_TRUE(rdb.has_bin(".bin_9"));
}

TEST(RdbFileLoad, MissingContainerFailsWithStreamMessage)
{
    ArchiveBuilder b;
    b.Add(1, kG1m, "a");
    b.Add(2, kG1m, "b", false, 3);
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());
    // The container is deleted after the archive is written, so loading meets a missing ".bin3"
    // after ".bin" has already been opened.
    std::remove((rdb_path + ".bin3").c_str());

    RdbProbe rdb(rdb_path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb.LoadFromFile(rdb_path, true));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Cannot open file \"" + rdb_path + ".bin3\""), std::string::npos) << printed;
    // What was opened before stays; extraction from the missing one says so.
    EXPECT_TRUE(rdb.has_bin(".bin"));
    EXPECT_FALSE(rdb.has_bin(".bin3"));
    ASSERT_EQ(rdb.GetNumFiles(), 2u);
    MemoryStream out;
    testing::internal::CaptureStderr();
    // Extracting the entry whose container failed to open fails with a message, while the entry in
    // the open ".bin" still extracts.
    EXPECT_FALSE(rdb.ExtractFile(1, &out, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Implementation error, binary file .bin3 was not loaded.\n");
    EXPECT_TRUE(rdb.ExtractFile(0, &out, false));
}

TEST(RdbFileLoad, ResetEmptiesButKeepsPath)
{
    ArchiveBuilder b;
    b.Add(1, kG1m, "a");
    b.AddNameTable(2, {{1, "body"}});
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());
    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    // The name table maps id 1 to "body", so name_map holds one name after loading.
    ASSERT_EQ(rdb.name_map().size(), 1u);

    rdb.Reset();
    EXPECT_EQ(rdb.GetNumFiles(), 0u);
    EXPECT_EQ(rdb.bin_count(), 0u);
    EXPECT_TRUE(rdb.name_map().empty());
    EXPECT_EQ(rdb.header_value(), 0u);
    EXPECT_EQ(rdb.path(), rdb_path);
    EXPECT_EQ(rdb.FindFileByID(1), SIZE_MAX);
    EXPECT_EQ(rdb.FindFileByName("body"), SIZE_MAX);

    // A second load replaces everything.
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    // Two entries, because the name table is itself an entry of the archive.
    EXPECT_EQ(rdb.GetNumFiles(), 2u);
    EXPECT_EQ(rdb.FindFileByName("body"), 0u);
}

// The names that reading every name-table entry on its own, in list order,
// gives.
std::map<uint32_t, std::string> NamesReadEntryByEntry(RdbProbe &rdb)
{
    // Builds the expected names the slow way. Every name-table entry is extracted and parsed on
    // its own, and map assignment lets a later table overwrite an earlier one's name for the same
    // id. This checks that the loader, which reads each table once, gives the same map.
    std::map<uint32_t, std::string> names;
    for (size_t i = 0; i < rdb.GetNumFiles(); i++) {
        if (rdb.entry(i).type_id != ArchiveBuilder::kNameType)
            continue;
        MemoryStream data;
        RnkFile table;
        uint8_t *bytes = nullptr; // not GetMemory: that clears the whole capacity, 16 MiB a table
        // Seek(0, 0) rewinds before FastRead takes a pointer to all GetSize() bytes. An entry that
        // fails to extract, rewind, read or parse is skipped.
        if (!rdb.ExtractFile(i, &data, true) || !data.Seek(0, 0) || !data.FastRead(&bytes, data.GetSize()) ||
            !table.Load(bytes, data.GetSize()))
            continue;
        for (const auto &record : table.records) {
            // Only the first string of each non-empty record becomes the name, through
            // get_file_name.
            if (!record.second.empty())
                names[record.first] = get_file_name(record.second.front());
        }
    }
    return names;
}

TEST(RdbFileLoad, NameTableRecordReadOncePerPlaceAndReading)
{
    // One compressed table named by many entries that differ in what the
    // reading does not use (uncompressed size, flag bits other than the
    // compressed one), between other tables that name the same ids.
    ArchiveBuilder b;
    // Table 100 is the first entry in ".bin", stored compressed, and is what the "0@0" alias
    // addresses name.
    b.AddNameTable(100, {{1, "first"}, {2, "two"}}, true);
    // An alias has no data of its own, only an address. The compressed bit is stripped from its
    // flags, so compression comes only from the compressed argument.
    auto add_alias = [&b](uint32_t id, const std::string &address, bool compressed, uint64_t size, uint32_t flags) {
        ArchiveBuilder::Entry &alias = b.Add(id, ArchiveBuilder::kNameType, "", compressed);
        alias.address = address;
        alias.uncompressed_size = size;
        alias.extra_flags = flags & ~ArchiveBuilder::kCompressedFlag;
    };
    // Uncompressed sizes step by 4099 and flag bits vary per alias, and none of this may make the
    // loader read the table again.
    for (uint32_t k = 0; k < 100; k++)
        add_alias(200 + k, "0@0", true, k * 4099, k * 0x01030507u);
    b.AddNameTable(101, {{1, "second"}, {3, "three"}});
    // These aliases come after table 101 in the list, so reading in list order ends on table 100,
    // and id 1 keeps "first".
    for (uint32_t k = 0; k < 100; k++)
        add_alias(300 + k, "0@0", true, (k + 1) << 20, ~k);
    // Same offset in another container: another table.
    b.AddNameTable(102, {{3, "third"}, {4, "four"}}, false, 3);
    // Offset 0 of ".bin3" is table 102, stored uncompressed and read raw here.
    add_alias(400, "0@0#3", false, 1, 0x10);
    // The same record read raw: another reading.
    add_alias(401, "0@0", false, 0, 0);
    // External tables: where they lie is the file id.
    b.AddExternal(0x500, ArchiveBuilder::kNameType, ArchiveBuilder::RnkTable({{5, {"five"}, ""}}));
    // Same id and content as the previous external, with only uncompressed_size changed: still one
    // read. 0x501 has another id, so it is another read.
    b.AddExternal(0x500, ArchiveBuilder::kNameType, ArchiveBuilder::RnkTable({{5, {"five"}, ""}}))
        .uncompressed_size = 3;
    b.AddExternal(0x501, ArchiveBuilder::kNameType, ArchiveBuilder::RnkTable({{5, {"5"}, ""}, {6, {"6"}, ""}}));
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());

    RdbProbe rdb(rdb_path);
    uint64_t reads = 0;
    // The counter is installed for this load only and removed before the checks, so no later load
    // counts into this local.
    RdbFile::CountNameTableReadsForTesting(&reads);
    const bool loaded = rdb.LoadFromFile(rdb_path, true);
    RdbFile::CountNameTableReadsForTesting(nullptr);
    ASSERT_TRUE(loaded);
    // 100 compressed, 101, 102, 100 raw, 0x500, 0x501.
    EXPECT_EQ(reads, 6u);

    // Copied into an ordered std::map so it can be compared with the helper's result as one value.
    const std::map<uint32_t, std::string> names(rdb.name_map().begin(), rdb.name_map().end());
    EXPECT_EQ(names, NamesReadEntryByEntry(rdb));
    // Table 102 comes after 101, so id 3 ends as "third"; the 0x501 table comes last, so id 5 is
    // "5".
    EXPECT_EQ(names.at(1), "first");
    EXPECT_EQ(names.at(3), "third");
    EXPECT_EQ(names.at(5), "5");
}

// ---- saving ----

TEST(RdbFileSave, WritesTheIndexTheFormatDescribes)
{
    // Covers a compressed 300-byte entry with index extra bytes, a type-0 entry in ".bin2_5" with
    // aux_word 77, an external entry with one extra byte, and a non-default header word.
    ArchiveBuilder b;
    auto &e = b.Add(0x11, kG1m, std::string(300, 'x'), true, 3);
    e.record_version = std::string("\x00\x00\x07\x00", 4);
    e.index_extra = {9, 8, 7};
    b.Add(0x22, 0, "abc", false, 2, 5).aux_word = 77;
    b.AddExternal(0x33, kG1t, "ext").index_extra = {1};
    b.set_header_word(0x01020304);
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());

    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    // SaveBytes gives only the index, which is compared with the builder's own index bytes.
    Bytes saved = rdb.SaveBytes();
    // The helper lays the index out from the format: the same bytes.
    EXPECT_EQ(saved, b.BuildIndex());

    RdbProbe again(rdb_path);
    ASSERT_TRUE(again.LoadBytes(saved));
    // Saving what was loaded from a save gives the same bytes again.
    EXPECT_EQ(again.SaveBytes(), saved);
}

TEST(RdbFileSave, EmptyArchiveAndPadding)
{
    RdbProbe empty("none.rdb");
    // With nothing loaded, the save is only the header, with entry_count 0 and the fresh object's
    // header value 0.
    Bytes header = empty.SaveBytes();
    ASSERT_EQ(header.size(), 32u);
    EXPECT_EQ(header, ToBytes(IndexHeader(32, 0, 0)));

    // An 11-character address: payload 12, record 60, no padding needed;
    // a 10-character one: payload 11, record 59, one zero byte of padding.
    TempDir dir;
    // Both addresses end in "&9" without "#", so they name ".bin_9", and that file must exist for
    // LoadBytes to open it.
    WriteFile(dir.file("a.rdb.bin_9"), "");
    RdbProbe rdb(dir.file("a.rdb"));
    std::string index = IndexHeader(32, 2, 5) + AddressRecord("1234@5678&9") + AddressRecord("123@5678&9");
    ASSERT_TRUE(rdb.LoadBytes(ToBytes(index)));
    Bytes saved = rdb.SaveBytes();
    // The second record begins at 32 + 60 = 92. record_size sits at byte 8 of a record and
    // payload_size at byte 16, and each checked byte holds the whole value.
    ASSERT_EQ(saved.size(), 32u + 60u + 60u);
    EXPECT_EQ(saved[32 + 8], 60);  // record_size
    EXPECT_EQ(saved[32 + 16], 12); // payload_size
    EXPECT_EQ(saved[92 + 8], 59);
    EXPECT_EQ(saved[92 + 16], 11);
    // The last byte is the single padding byte after the 59-byte record.
    EXPECT_EQ(saved.back(), 0);
    EXPECT_EQ(saved, ToBytes(index));
}

TEST(RdbFileSave, EntryCountAndStrayPayloadBytesAreNormalised)
{
    // A loaded entry_count that is wrong, and payload bytes after the
    // address's zero byte: the first save corrects both, later ones are stable.
    std::string rec = IndexRecord(48 + 8, 8, std::string("0@1\0junk", 8));
    TempDir dir;
    WriteFile(dir.file("a.rdb.bin"), "");
    RdbProbe rdb(dir.file("a.rdb"));
    ASSERT_TRUE(rdb.LoadBytes(ToBytes(IndexHeader(32, 99) + rec)));
    Bytes first = rdb.SaveBytes();
    // The save writes entry_count 1 and a payload of just "0@1" and its zero byte: payload 4,
    // record_size 52, already a multiple of 4.
    EXPECT_EQ(first, ToBytes(IndexHeader(32, 1) + AddressRecord("0@1")));
    ASSERT_TRUE(rdb.LoadBytes(first));
    EXPECT_EQ(rdb.SaveBytes(), first);
}

// ---- lookups ----

TEST(RdbFileLookup, EveryTypeTableRow)
{
    // Each row pairs a type id with its dotted lowercase extension. Both that text and the
    // uppercase text without the dot must give the row's id.
    const std::vector<std::pair<uint32_t, std::string>> rows(std::begin(kTypeTableRows), std::end(kTypeTableRows));
    ASSERT_EQ(rows.size(), 33u);
    RdbFile rdb;
    for (const auto &row : rows) {
        EXPECT_EQ(rdb.GetTypeByExtension(row.second), row.first) << row.second;
        std::string upper_without_dot;
        for (char c : row.second.substr(1))
            upper_without_dot.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
        EXPECT_EQ(rdb.GetTypeByExtension(upper_without_dot), row.first) << upper_without_dot;
    }
}

// Only one optional leading dot and letter case are forgiven. Anything else, including surrounding
// spaces, a second dot or a prefix of a known extension, gives type 0.
TEST(RdbFileLookup, ExtensionTextIsOnlyLowercasedAndDotted)
{
    RdbFile rdb;
    for (const char *text : {"G1T", "g1t", ".G1T", ".g1t"})
        EXPECT_EQ(rdb.GetTypeByExtension(text), kG1t) << text;
    for (const char *text : {"", ".", "..g1t", "g1t ", " .g1t", "xyz", "g1"})
        EXPECT_EQ(rdb.GetTypeByExtension(text), 0u) << text;
}

class RdbFileNames : public testing::Test
{
protected:
    void SetUp() override
    {
        // Entry indices follow Add order, as the trailing comments number them, and the name table
        // is the last entry, 8.
        ArchiveBuilder b;
        b.Add(0x100, kG1m, "body-g1m");     // 0: named 'body'
        b.Add(0x100, kG1t, "second");       // 1: same id, never considered by name
        b.Add(0x200, kG1t, "hair");         // 2: named 'hair.g1t'
        b.Add(0x300, kG1m, "dot");          // 3: named 'body.'
        b.Add(0x400, kG1m, "xyz");          // 4: named 'body.xyz'
        b.Add(0x600, kG1t, "other body");   // 5: named 'BODY' too, higher id
        b.Add(0x050, kG1t, "lowest id");    // 6: named 'Tex', lower id than 0x060
        b.Add(0x060, kG1m, "tex g1m");      // 7: named 'tex'
        b.AddNameTable(0x999, {{0x100, "body"},
                               {0x200, "hair.g1t"},
                               {0x300, "body."},
                               {0x400, "body.xyz"},
                               {0x500, "ghost"}, // no entry has this id
                               {0x600, "BODY"},
                               {0x060, "tex"},
                               {0x050, "Tex"}});
        std::string rdb_path = b.Write(dir.path());
        rdb.reset(new RdbProbe(rdb_path));
        ASSERT_TRUE(rdb->LoadFromFile(rdb_path, true));
    }

    TempDir dir;
    std::unique_ptr<RdbProbe> rdb;
};

TEST_F(RdbFileNames, NameWithAndWithoutExtension)
{
    struct Case
    {
        const char *typed;
        size_t expected;
    };
    // A typed name ending in a known extension is split: the part before it must match a name
    // ignoring case, and the entry's type must be that extension's. Otherwise the whole text is
    // the name and any type matches. Names are tried in ascending id order, each id taking its
    // first entry. So "hair.g1t" looks for a name "hair" and finds none, while "hair.g1t.g1t"
    // finds entry 2.
    const Case cases[] = {
        {"Body.G1M", 0},      {"body", 0},         {"BODY", 0},
        {"body.g1t", 5},      // 'body' of 0x100 is a .g1m; the next 'body' (0x600) is a .g1t
        {"hair.g1t", SIZE_MAX}, {"hair.g1t.g1t", 2}, {"HAIR.G1T.G1T", 2},
        {"hair.g1m.g1t", SIZE_MAX},
        {"body.", 3},         {"body.xyz", 4},     {"body.xyz.g1m", 4},
        {"ghost", SIZE_MAX},  {"", SIZE_MAX},      {"bod", SIZE_MAX},
        {"tex", 6},           // ids 0x50 and 0x60 share the name: the lower id wins
        {"tex.g1m", 7},       {"TEX.G1T", 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rdb->FindFileByName(c.typed), c.expected) << c.typed;
}

TEST_F(RdbFileNames, IdsAndTypes)
{
    // FindFileByID gives the first entry with the id, so 0x100 is entry 0, not 1; 0x500 is named
    // but has no entry.
    EXPECT_EQ(rdb->FindFileByID(0x100), 0u);
    EXPECT_EQ(rdb->FindFileByID(0x600), 5u);
    EXPECT_EQ(rdb->FindFileByID(0x500), SIZE_MAX);
    // MatchesType compares the entry's type exactly, so type 0 is no wildcard: entry 0 is a kG1m
    // and fails for 0. An index equal to the count gives false, and the last entry is the name
    // table.
    EXPECT_TRUE(rdb->MatchesType(0, kG1m));
    EXPECT_TRUE(rdb->MatchesType(1, kG1t));
    EXPECT_FALSE(rdb->MatchesType(1, kG1m));
    EXPECT_FALSE(rdb->MatchesType(0, 0));
    EXPECT_FALSE(rdb->MatchesType(rdb->GetNumFiles(), ArchiveBuilder::kNameType));
    EXPECT_TRUE(rdb->MatchesType(rdb->GetNumFiles() - 1, ArchiveBuilder::kNameType));
}

TEST(RdbFileLookup, TypeZeroAndNoNameTables)
{
    ArchiveBuilder b;
    b.Add(1, 0, "untyped");
    b.Add(2, kG1m, "typed");
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());
    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
    // Here entry 0 really has type 0, so MatchesType(0, 0) holds. Without a name table no name
    // resolves, not even the id written as hex text.
    EXPECT_TRUE(rdb.MatchesType(0, 0));
    EXPECT_FALSE(rdb.MatchesType(1, 0));
    EXPECT_EQ(rdb.FindFileByName("0x00000001"), SIZE_MAX);
    EXPECT_EQ(rdb.FindFileByID(2), 1u);
}

TEST(RdbFileLookup, ManyEntriesFindWhatAWalkFinds)
{
    // Ids clustered at the bottom (with repeats) and spread over the range,
    // names shared by several ids apart from letter case, some ids without
    // entries: every lookup gives what scanning the entries and walking the
    // names in ascending id order gives.
    ArchiveBuilder b;
    std::vector<std::pair<uint32_t, std::string>> names;
    const uint32_t types[] = {kG1m, kG1t, 0};
    for (uint32_t i = 0; i < 3000; i++) {
        // Every third id is i / 2 (i = 6 gives 3, i = 9 gives 4). The rest are (i + 1) *
        // 0x9E3779B1 wrapped to 32 bits, spread over the whole range (i = 1 gives 0x9E3779B1
        // itself). Types cycle through kG1m, kG1t and 0 with i.
        const uint32_t id = i % 3 == 0 ? i / 2 : (i + 1) * 0x9E3779B1u;
        b.Add(id, types[i % 3], "x");
        const char *forms[] = {"Model_%u", "MODEL_%u", "model_%u.g1t"};
        char name[32];
        // Names use i / 5, so five neighbouring i share a number in different letter cases; for
        // example, i = 10 gives "MODEL_2" and i = 11 gives "model_2.g1t".
        snprintf(name, sizeof(name), forms[i % 3], i / 5);
        // Every seventh i gets no name, so some ids have entries without names.
        if (i % 7 != 0)
            names.push_back({id, name});
    }
    // A named id with no entry, which must never be found.
    names.push_back({0xFFFFFFFEu, "ghost"});
    b.AddNameTable(0xFFFFFFFFu, names);
    TempDir dir;
    std::string rdb_path = b.Write(dir.path());
    RdbProbe rdb(rdb_path);
    ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));

    const auto &entries = rdb.entries();
    // Reference lookup by id: the first matching entry in index order.
    auto scan = [&](uint32_t id) {
        for (size_t i = 0; i < entries.size(); i++) {
            if (entries[i].file_id == id)
                return i;
        }
        return SIZE_MAX;
    };
    const std::map<uint32_t, std::string> ascending(rdb.name_map().begin(), rdb.name_map().end());
    // Reference lookup by name: lowercased names compared in ascending id order, each id taking
    // its first entry, with type 0 meaning any type.
    auto walk = [&](const std::string &base, uint32_t type) {
        for (const auto &name : ascending) {
            if (Utils::ToLowerCase(name.second) != base)
                continue;
            const size_t idx = scan(name.first);
            if (idx != SIZE_MAX && (type == 0 || entries[idx].type_id == type))
                return idx;
        }
        return SIZE_MAX;
    };

    for (uint32_t i = 0; i < 3100; i++) {
        // i reaches 3100 and the third id sits near 0x7FFFFF00, so many queried ids have no entry
        // and must give SIZE_MAX.
        for (uint32_t id : {i / 2, (i + 1) * 0x9E3779B1u, i + 0x7FFFFF00u})
            ASSERT_EQ(rdb.FindFileByID(id), scan(id)) << id;
    }
    size_t found = 0;
    // Numbers reach 619 though names stop at 599 (2999 / 5), so the last 20 bases must find
    // nothing.
    for (uint32_t n = 0; n < 620; n++) {
        const std::string base = "model_" + std::to_string(n);
        found += walk(base, kG1t) != SIZE_MAX;
        EXPECT_EQ(rdb.FindFileByName("Model_" + std::to_string(n)), walk(base, 0)) << n;
        EXPECT_EQ(rdb.FindFileByName(base + ".G1M"), walk(base, kG1m)) << n;
        EXPECT_EQ(rdb.FindFileByName(base + ".g1t"), walk(base, kG1t)) << n;
        // ".g1t.g1t" looks up the whole name "model_n.g1t" with type kG1t, exercising names that
        // themselves end in an extension.
        EXPECT_EQ(rdb.FindFileByName(base + ".g1t.g1t"), walk(base + ".g1t", kG1t)) << n;
    }
    EXPECT_EQ(rdb.FindFileByName("ghost"), SIZE_MAX);
    // A floor so that the name checks are not all comparisons between SIZE_MAX results.
    EXPECT_GT(found, 300u); // the walk finds something most of the time
}

} // namespace
