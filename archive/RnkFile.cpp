#include "RnkFile.h"

#include <algorithm>
#include <cstring>

#include "RdbFormat.h"

using rdb_format::ReadU32;

namespace {

// Full-width square brackets around the name: U+FF3B and U+FF3D.
const std::string sep = "\xEF\xBC\xBB";
const std::string sep2 = "\xEF\xBC\xBD";

constexpr uint64_t kMinTableSize = 24;
constexpr uint64_t kRecordFixedSize = 20;
const char kRecordMagic[8] = {'I', 'R', 'N', 'K', '0', '0', '0', '0'};

// The record's strings, or false when its offsets or strings leave the data
// or would take more than what is left of *budget (bytes of text and offsets).
bool ReadRecordStrings(const uint8_t *buf, uint64_t size, uint64_t r, std::vector<std::string> *strings,
                       uint64_t *budget)
{
    const uint64_t name_count = ReadU32(buf + r + 0x10);
    // Checked before anything is reserved: the offsets must fit the data.
    if (name_count > (size - r - kRecordFixedSize) / 4)
        return false;

    // Each string costs at least its zero byte and its offset.
    strings->reserve(static_cast<size_t>(std::min(name_count, *budget / 5)));
    uint64_t cost = 0;
    for (uint64_t i = 0; i < name_count; i++) {
        const uint64_t start = r + ReadU32(buf + r + kRecordFixedSize + 4 * i);
        if (start >= size)
            return false;
        const char *text = reinterpret_cast<const char *>(buf + start);
        const void *end = memchr(text, 0, static_cast<size_t>(size - start));
        if (!end)
            return false;
        const size_t length = static_cast<size_t>(static_cast<const char *>(end) - text);
        cost += length + 1 + 4;
        if (cost > *budget)
            return false;
        strings->emplace_back(text, length);
    }
    *budget -= cost;
    return true;
}

} // namespace

RnkFile::RnkFile()
{
}

RnkFile::~RnkFile()
{
}

void RnkFile::Reset()
{
    records.clear();
}

bool RnkFile::Load(const uint8_t *buf, uint64_t size)
{
    Reset();
    if (!buf || size < kMinTableSize)
        return false;

    // Every string of a sound table takes its own text and offset in the data,
    // so all of them together fit the table's size. Only offsets that point
    // at the same text again and again (overlapping records included) take
    // more; twice the size leaves room for some sharing, and keeps a damaged
    // table from making copies without end.
    uint64_t budget = 2 * size;
    uint64_t p = ReadU32(buf + 8);
    while (p <= size && size - p >= kRecordFixedSize) {
        if (memcmp(buf + p, kRecordMagic, sizeof(kRecordMagic)) != 0) {
            p++;
            continue;
        }

        const uint32_t record_size = ReadU32(buf + p + 0x08);
        const uint32_t file_id = ReadU32(buf + p + 0x0C);

        // A damaged record is skipped; a later record with the same id wins.
        std::vector<std::string> strings;
        if (ReadRecordStrings(buf, size, p, &strings, &budget))
            records[file_id] = std::move(strings);

        // A record_size of 0 would find the same record again.
        p += record_size != 0 ? record_size : 1;
    }
    return true;
}

std::string get_file_name(const std::string &s)
{
    size_t open = s.find(sep);
    if (open == std::string::npos)
        return s;
    size_t start = open + sep.size();
    size_t close = s.find(sep2, start);
    if (close == std::string::npos)
        return s.substr(start);
    return s.substr(start, close - start);
}
