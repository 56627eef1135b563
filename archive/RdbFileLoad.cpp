// RdbFile::Load: the index records, their addresses, the containers they
// name and the names from the archive's own name tables.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "FileStream.h"
#include "Stream.h"
#include "RdbFile.h"
#include "RdbFormat.h"
#include "RnkFile.h"
#include "UtilsNumber.h"
#include "debug.h"

using namespace rdb_format;

namespace {

// Plain hex digits that fit the result are read here directly; anything else
// (blanks, signs, a prefix, overlong text) goes through the general parser,
// which gives the same value for the plain case.
bool ReadPlainHex(std::string_view text, size_t max_digits, uint64_t *value)
{
    if (text.size() > max_digits)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = Utils::HexDigitValue(c);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

uint64_t ReadHex64(std::string_view text)
{
    uint64_t value;
    if (ReadPlainHex(text, 16, &value))
        return value;
    return Utils::GetUnsigned64("0x" + std::string(text), 0);
}

int32_t ReadHex32(std::string_view text)
{
    uint64_t value;
    if (ReadPlainHex(text, 8, &value))
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int32_t>(Utils::GetUnsigned("0x" + std::string(text), 0));
}

// offset "@" size ["#" number] ["&" sub-number], every part in hex; the
// caller forms the suffix from the numbers.
bool DecodeAddress(std::string_view address, RdbEntry *entry)
{
    if (address.empty())
        return false;
    size_t at = address.find('@');
    if (at == std::string_view::npos)
        return false;

    std::string_view size_text, number_text, subnumber_text;
    bool has_number = false, has_subnumber = false;
    size_t hash = address.find('#', at + 1);
    if (hash != std::string_view::npos) {
        size_text = address.substr(at + 1, hash - at - 1);
        has_number = true;
        size_t amp = address.find('&', hash + 1);
        if (amp != std::string_view::npos) {
            number_text = address.substr(hash + 1, amp - hash - 1);
            subnumber_text = address.substr(amp + 1);
            has_subnumber = true;
        } else {
            number_text = address.substr(hash + 1);
        }
    } else {
        size_t amp = address.find('&', at + 1);
        if (amp != std::string_view::npos) {
            size_text = address.substr(at + 1, amp - at - 1);
            subnumber_text = address.substr(amp + 1);
            has_subnumber = true;
        } else {
            size_text = address.substr(at + 1);
        }
    }

    entry->data_record_offset = ReadHex64(address.substr(0, at));
    entry->data_record_size = ReadHex64(size_text);
    if (has_number)
        entry->bin_index = ReadHex32(number_text);
    if (has_subnumber)
        entry->bin_subindex = ReadHex32(subnumber_text);
    return true;
}

// The container numbers of a suffix as one key: different numbers always
// give different suffixes.
uint64_t SuffixKey(int32_t bin_index, int32_t bin_subindex)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(bin_index)) << 32) | static_cast<uint32_t>(bin_subindex);
}

uint64_t *name_table_reads = nullptr;

// Where an entry's data record lies and whether it is read as a chunk run:
// all that extracting it reads of the entry (the sizes come from the record
// itself). Entries that agree here read the same table.
std::string TableRecordKey(const RdbEntry &entry)
{
    std::string key;
    key.reserve(entry.bin_suffix.size() + 2 + sizeof(uint64_t));
    key.push_back(entry.external ? 'e' : 'b');
    key.push_back((entry.flags & RDB_FLAG_COMPRESSED) ? 'z' : 'r');
    const uint64_t where = entry.external ? entry.file_id : entry.data_record_offset;
    key.append(reinterpret_cast<const char *>(&where), sizeof(where));
    if (!entry.external)
        key += entry.bin_suffix;
    return key;
}

// Where a name table is extracted to. Not a MemoryStream: that grows in
// fixed 16 MiB steps and copies everything at each one, which makes a large
// table (a small record can inflate a thousandfold) cost quadratic time.
class TableSink : public Stream
{
public:
    // Room for what the index says the table holds, within a bound: the
    // untouched part of the room costs no memory.
    explicit TableSink(uint64_t expected_size)
    {
        try {
            bytes.reserve(static_cast<size_t>(std::min<uint64_t>(expected_size, kMaxRoom)));
        } catch (const std::bad_alloc &) {
            // It grows as written instead.
        }
    }

    const uint8_t *data() const { return bytes.data(); }

    uint64_t GetSize() const override { return bytes.size(); }
    bool Resize(uint64_t) override { return false; }
    bool Read(void *, uint64_t) override { return false; }
    bool Write(const void *buf, uint64_t size) override
    {
        if (size > bytes.max_size() - bytes.size())
            return false;
        const uint8_t *from = static_cast<const uint8_t *>(buf);
        try {
            bytes.insert(bytes.end(), from, from + size);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    bool Seek(int64_t, int) override { return false; }
    uint64_t Tell() override { return bytes.size(); }

private:
    static constexpr uint64_t kMaxRoom = 64u << 20;
    std::vector<uint8_t> bytes;
};

} // namespace

void RdbFile::CountNameTableReadsForTesting(uint64_t *counter)
{
    name_table_reads = counter;
}

bool RdbFile::Load(const uint8_t *buf, uint64_t size)
{
    Reset();

    if (!buf || size < kIndexHeaderSize || memcmp(buf, "_DRK", 4) != 0) {
        DebugPrintf("Invalid RDB file.\n");
        return false;
    }
    index_on_disk = RdbIndexFingerprint::Of(buf, size);

    header_word = ReadU32(buf + 0x14);
    const uint64_t header_size = ReadU32(buf + 0x08);
    const uint64_t entry_count = ReadU32(buf + 0x10);
    if (header_size < size) {
        // entry_count is only a hint: never reserve more than the data can hold.
        const size_t room = static_cast<size_t>(std::min(entry_count, (size - header_size) / kRecordHeaderSize));
        try {
            files.reserve(room);
        } catch (const std::bad_alloc &) {
            // Room that cannot be had up front is no failure: the list grows
            // as the records are parsed.
        }
    }

    // Suffixes in the order first named; consecutive entries mostly share one.
    std::vector<std::string> suffixes;
    std::unordered_set<uint64_t> seen_suffixes;
    uint64_t last_key = 0;
    std::string last_suffix;

    uint64_t p = header_size;
    while (p < size) {
        p = (p + 3) & ~static_cast<uint64_t>(3);
        if (p >= size)
            break;

        const size_t offset = static_cast<size_t>(p);
        const uint64_t left = size - p;
        if (left < 4 || memcmp(buf + p, "IDRK", 4) != 0) {
            if (left < 4)
                DebugPrintf("Something wrong at offset %zx\n", offset);
            else
                DebugPrintf("Unknown signature at offset %zx\n", offset);
            return false;
        }
        if (left < kRecordHeaderSize) {
            DebugPrintf("Something wrong at offset %zx\n", offset);
            return false;
        }

        const uint8_t *rec = buf + p;
        const uint32_t record_size = ReadU32(rec + kRecordSizeAt);
        const uint32_t payload_size = ReadU32(rec + kPayloadSizeAt);
        const int32_t d = static_cast<int32_t>(record_size - payload_size);
        if (d < static_cast<int32_t>(kRecordHeaderSize) || payload_size > record_size) {
            DebugPrintf("Something wrong at offset %zx\n", offset);
            return false;
        }

        const uint64_t payload_start = p + static_cast<uint64_t>(d);
        if (payload_size != 0 && payload_start >= size)
            break; // an address that begins at the end: the entry is dropped

        if (payload_start > size) {
            DebugPrintf("Something wrong at offset %zx\n", offset);
            return false;
        }

        std::string_view address;
        if (payload_size != 0) {
            const char *text = reinterpret_cast<const char *>(buf + payload_start);
            const void *end = memchr(text, 0, static_cast<size_t>(size - payload_start));
            if (!end) {
                DebugPrintf("Something wrong at offset %zx\n", offset);
                return false;
            }
            address = std::string_view(text, static_cast<size_t>(static_cast<const char *>(end) - text));
        }

        // Built in place: no entry is copied or moved on the way in.
        files.emplace_back();
        RdbEntry &entry = files.back();
        entry.record_version.assign(reinterpret_cast<const char *>(rec + 4), 4);
        if (d > static_cast<int32_t>(kRecordHeaderSize))
            entry.extra.assign(rec + kRecordHeaderSize, rec + d);
        entry.uncompressed_size = ReadU64(rec + kUncompressedSizeAt);
        entry.aux_word = ReadU32(rec + kAuxWordAt);
        entry.file_id = ReadU32(rec + kFileIdAt);
        entry.type_id = ReadU32(rec + kTypeIdAt);
        entry.flags = ReadU32(rec + kFlagsAt);

        if (payload_size == 0) {
            entry.external = true;
        } else {
            if (!DecodeAddress(address, &entry)) {
                files.pop_back();
                DebugPrintf("Cannot decode address %s at %zx\n", std::string(address).c_str(), offset);
                return false;
            }
            entry.address.assign(address.data(), address.size());
            const uint64_t key = SuffixKey(entry.bin_index, entry.bin_subindex);
            if (last_suffix.empty() || key != last_key) {
                last_suffix = MakeBinSuffix(entry.bin_index, entry.bin_subindex);
                last_key = key;
                if (seen_suffixes.insert(key).second)
                    suffixes.push_back(last_suffix);
            }
            entry.bin_suffix = last_suffix;
        }
        p += record_size;
    }

    for (const std::string &suffix : suffixes) {
        std::unique_ptr<FileStream> stream(new FileStream("rb"));
        if (!stream->LoadFromFile(rdb_path + suffix, true))
            return false;
        bins[suffix] = stream.release();
    }

    ReadNameTables();
    return true;
}

void RdbFile::ReadNameTables()
{
    // Entries that name the same data record read the same table: read each
    // such table once, where its last entry stands in the list. Where tables
    // name the same id the later one wins, so this gives the names that
    // reading every entry in list order gives.
    std::unordered_map<std::string, size_t> last_entry_of_table;
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].type_id == NAME_TABLE_TYPE)
            last_entry_of_table[TableRecordKey(files[i])] = i;
    }
    std::vector<size_t> tables;
    tables.reserve(last_entry_of_table.size());
    for (const auto &table : last_entry_of_table)
        tables.push_back(table.second);
    last_entry_of_table = {};
    std::sort(tables.begin(), tables.end());

    struct Named
    {
        uint32_t file_id;
        std::string_view first; // the record's first string
        bool has_strings;
    };
    std::vector<Named> named;
    for (size_t i : tables) {
        if (name_table_reads)
            ++*name_table_reads;
        TableSink table_data(files[i].uncompressed_size);
        if (!ExtractFile(i, &table_data, true))
            continue;

        named.clear();
        const bool read = RnkFile::ForEachRecord(
            table_data.data(), table_data.GetSize(),
            [&named](uint32_t file_id, const std::vector<std::string_view> &strings) {
                named.push_back({file_id, strings.empty() ? std::string_view() : strings.front(), !strings.empty()});
            });
        if (!read)
            continue;

        // Within a table a later record of an id replaces an earlier one,
        // even one with no strings.
        auto by_id = [](const Named &a, const Named &b) { return a.file_id < b.file_id; };
        auto not_ascending = [](const Named &a, const Named &b) { return a.file_id >= b.file_id; };
        if (std::adjacent_find(named.begin(), named.end(), not_ascending) != named.end())
            std::stable_sort(named.begin(), named.end(), by_id);
        // Room for the table's names at once, growing at least twofold so
        // that many small tables do not rehash the map again and again.
        const size_t wanted = names.size() + named.size();
        if (wanted > names.bucket_count() * names.max_load_factor())
            names.reserve(std::max(wanted, 2 * names.size()));
        for (size_t k = 0; k < named.size(); k++) {
            if (k + 1 < named.size() && named[k + 1].file_id == named[k].file_id)
                continue;
            if (named[k].has_strings)
                names[named[k].file_id].assign(FileNameIn(named[k].first));
        }
    }
}
