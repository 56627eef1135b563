// Reading RNK name tables: the byte-wise search for records and the
// strings each one gives its file id.
#include "RnkFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "RdbFormat.h"

using rdb_format::ReadU32;

namespace {

// Full-width square brackets around the name: U+FF3B and U+FF3D.
constexpr std::string_view sep = "\xEF\xBC\xBB";
constexpr std::string_view sep2 = "\xEF\xBC\xBD";

constexpr uint64_t kMinTableSize = 24;
constexpr uint64_t kRecordFixedSize = 20;
const char kRecordMagic[8] = {'I', 'R', 'N', 'K', '0', '0', '0', '0'};

uint64_t *zero_search_bytes = nullptr;

// The first zero byte of the n bytes at from, or null.
const uint8_t *FindZero(const uint8_t *from, uint64_t n)
{
    const void *zero = memchr(from, 0, static_cast<size_t>(n));
    if (zero_search_bytes)
        *zero_search_bytes += zero ? static_cast<uint64_t>(static_cast<const uint8_t *>(zero) - from) + 1 : n;
    return static_cast<const uint8_t *>(zero);
}

// Where the zero byte that ends a string lies. Looking from each string to
// the end of the data would cost the rest of the table for every offset into
// a long run without a zero byte; here a look never goes past its own block:
// beyond it, a table of each block's first zero answers (made on first need).
class ZeroFinder
{
public:
    ZeroFinder(const uint8_t *buf, uint64_t size) : buf_(buf), size_(size) {}

    // The first zero byte at or after start (below the size), or the size.
    uint64_t Next(uint64_t start)
    {
        const uint64_t block = start / kBlock;
        const uint64_t block_end = std::min(size_, (block + 1) * kBlock);
        const uint8_t *zero = FindZero(buf_ + start, block_end - start);
        if (zero)
            return static_cast<uint64_t>(zero - buf_);
        if (block_end == size_)
            return size_;
        if (first_zero_.empty())
            MakeTable();
        return first_zero_[static_cast<size_t>(block + 1)];
    }

private:
    static constexpr uint64_t kBlock = 64;

    void MakeTable()
    {
        const uint64_t blocks = (size_ + kBlock - 1) / kBlock;
        first_zero_.resize(static_cast<size_t>(blocks));
        uint64_t next = size_;
        for (uint64_t b = blocks; b-- > 0;) {
            const uint64_t from = b * kBlock;
            const uint8_t *zero = FindZero(buf_ + from, std::min(size_, from + kBlock) - from);
            if (zero)
                next = static_cast<uint64_t>(zero - buf_);
            first_zero_[static_cast<size_t>(b)] = next;
        }
    }

    const uint8_t *buf_;
    uint64_t size_;
    std::vector<uint64_t> first_zero_;
};

// The strings of the record at r, or false when its offsets or strings leave
// the data or would take more than what is left of *budget (bytes of text
// and offsets). A failed record costs at most one look per offset read.
bool ReadRecordStrings(const uint8_t *buf, uint64_t size, uint64_t r, ZeroFinder *zeros,
                       std::vector<std::string_view> *strings, uint64_t *budget)
{
    strings->clear();
    const uint64_t name_count = ReadU32(buf + r + 0x10);
    // Checked before anything is read: the offsets must fit the data.
    if (name_count > (size - r - kRecordFixedSize) / 4)
        return false;

    uint64_t cost = 0;
    for (uint64_t i = 0; i < name_count; i++) {
        const uint64_t start = r + ReadU32(buf + r + kRecordFixedSize + 4 * i);
        if (start >= size)
            return false;
        const uint64_t end = zeros->Next(start);
        if (end == size)
            return false;
        const uint64_t length = end - start;
        cost += length + 1 + 4;
        if (cost > *budget)
            return false;
        strings->emplace_back(reinterpret_cast<const char *>(buf + start), static_cast<size_t>(length));
    }
    *budget -= cost;
    return true;
}

} // namespace

RnkFile::RnkFile()
{
}

void RnkFile::CountZeroSearchForTesting(uint64_t *bytes_looked_at)
{
    zero_search_bytes = bytes_looked_at;
}

RnkFile::~RnkFile()
{
}

void RnkFile::Reset()
{
    records.clear();
}

bool RnkFile::ForEachRecord(const uint8_t *buf, uint64_t size, const RecordVisitor &visit)
{
    if (!buf || size < kMinTableSize)
        return false;

    // Every string of a sound table takes its own text and offset in the data,
    // so all of them together fit the table's size. Only offsets that point
    // at the same text again and again (overlapping records included) take
    // more; twice the size leaves room for some sharing, and keeps a damaged
    // table from making copies without end.
    uint64_t budget = 2 * size;
    ZeroFinder zeros(buf, size);
    std::vector<std::string_view> strings;
    uint64_t p = ReadU32(buf + 8);
    while (p <= size && size - p >= kRecordFixedSize) {
        const void *magic = memchr(buf + p, kRecordMagic[0], static_cast<size_t>(size - p - kRecordFixedSize + 1));
        if (!magic)
            break;
        p = static_cast<uint64_t>(static_cast<const uint8_t *>(magic) - buf);
        if (memcmp(buf + p, kRecordMagic, sizeof(kRecordMagic)) != 0) {
            p++;
            continue;
        }

        const uint32_t record_size = ReadU32(buf + p + 0x08);
        const uint32_t file_id = ReadU32(buf + p + 0x0C);

        // A damaged record is skipped.
        if (ReadRecordStrings(buf, size, p, &zeros, &strings, &budget))
            visit(file_id, strings);

        // A record_size of 0 would find the same record again.
        p += record_size != 0 ? record_size : 1;
    }
    return true;
}

bool RnkFile::Load(const uint8_t *buf, uint64_t size)
{
    Reset();
    // A later record with the same id wins.
    return ForEachRecord(buf, size, [this](uint32_t file_id, const std::vector<std::string_view> &strings) {
        records[file_id].assign(strings.begin(), strings.end());
    });
}

std::string_view FileNameIn(std::string_view s)
{
    size_t open = s.find(sep);
    if (open == std::string_view::npos)
        return s;
    size_t start = open + sep.size();
    size_t close = s.find(sep2, start);
    if (close == std::string_view::npos)
        return s.substr(start);
    return s.substr(start, close - start);
}

std::string get_file_name(const std::string &s)
{
    return std::string(FileNameIn(s));
}
