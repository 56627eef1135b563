// RdbFile::Load: the index records, their addresses, the containers they
// name and the names from the archive's own name tables.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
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
bool ReadPlainHex(const std::string &text, size_t max_digits, uint64_t *value)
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

uint64_t ReadHex64(const std::string &text)
{
    uint64_t value;
    if (ReadPlainHex(text, 16, &value))
        return value;
    return Utils::GetUnsigned64("0x" + text, 0);
}

int32_t ReadHex32(const std::string &text)
{
    uint64_t value;
    if (ReadPlainHex(text, 8, &value))
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int32_t>(Utils::GetUnsigned("0x" + text, 0));
}

// offset "@" size ["#" number] ["&" sub-number], every part in hex; the
// caller forms the suffix from the numbers.
bool DecodeAddress(const std::string &address, RdbEntry *entry)
{
    if (address.empty())
        return false;
    size_t at = address.find('@');
    if (at == std::string::npos)
        return false;

    std::string size_text, number_text, subnumber_text;
    bool has_number = false, has_subnumber = false;
    size_t hash = address.find('#', at + 1);
    if (hash != std::string::npos) {
        size_text = address.substr(at + 1, hash - at - 1);
        has_number = true;
        size_t amp = address.find('&', hash + 1);
        if (amp != std::string::npos) {
            number_text = address.substr(hash + 1, amp - hash - 1);
            subnumber_text = address.substr(amp + 1);
            has_subnumber = true;
        } else {
            number_text = address.substr(hash + 1);
        }
    } else {
        size_t amp = address.find('&', at + 1);
        if (amp != std::string::npos) {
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

// Where a name table is extracted to. A MemoryStream would do, but it zeroes
// 16 MiB on its first write; tables are small and an archive may hold many.
class TableSink : public Stream
{
public:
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
    std::vector<uint8_t> bytes;
};

} // namespace

bool RdbFile::Load(const uint8_t *buf, uint64_t size)
{
    Reset();

    if (!buf || size < kIndexHeaderSize || memcmp(buf, "_DRK", 4) != 0) {
        DebugPrintf("Invalid RDB file.\n");
        return false;
    }

    header_word = ReadU32(buf + 0x14);
    const uint64_t header_size = ReadU32(buf + 0x08);
    const uint64_t entry_count = ReadU32(buf + 0x10);
    if (header_size < size) {
        // entry_count is only a hint: never reserve more than the data can hold.
        const size_t room = static_cast<size_t>(std::min(entry_count, (size - header_size) / kRecordHeaderSize));
        try {
            files.reserve(room);
            first_position_by_id.reserve(room);
        } catch (const std::bad_alloc &) {
            // Room that cannot be had up front is no failure: the list grows
            // as the records are parsed.
        }
    }

    std::vector<std::string> suffixes;
    std::unordered_set<std::string> seen_suffixes;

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

        RdbEntry entry;
        entry.record_version.assign(reinterpret_cast<const char *>(rec + 4), 4);
        entry.extra.assign(rec + kRecordHeaderSize, rec + d);
        entry.uncompressed_size = ReadU64(rec + kUncompressedSizeAt);
        entry.aux_word = ReadU32(rec + kAuxWordAt);
        entry.file_id = ReadU32(rec + kFileIdAt);
        entry.type_id = ReadU32(rec + kTypeIdAt);
        entry.flags = ReadU32(rec + kFlagsAt);

        if (payload_size == 0) {
            entry.external = true;
        } else {
            const char *text = reinterpret_cast<const char *>(buf + payload_start);
            const void *end = memchr(text, 0, static_cast<size_t>(size - payload_start));
            if (!end) {
                DebugPrintf("Something wrong at offset %zx\n", offset);
                return false;
            }
            entry.address.assign(text, static_cast<const char *>(end));
            if (!DecodeAddress(entry.address, &entry)) {
                DebugPrintf("Cannot decode address %s at %zx\n", entry.address.c_str(), offset);
                return false;
            }
            entry.bin_suffix = MakeBinSuffix(entry.bin_index, entry.bin_subindex);
            if (seen_suffixes.insert(entry.bin_suffix).second)
                suffixes.push_back(entry.bin_suffix);
        }

        files.push_back(std::move(entry));
        IndexEntry(files.size() - 1);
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
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].type_id != NAME_TABLE_TYPE)
            continue;

        TableSink table_data;
        if (!ExtractFile(i, &table_data, true))
            continue;

        RnkFile table;
        if (!table.Load(table_data.data(), table_data.GetSize()))
            continue;

        for (const auto &record : table.records) {
            if (!record.second.empty())
                names[record.first] = get_file_name(record.second.front());
        }
    }
    BuildNameIndex();
}
