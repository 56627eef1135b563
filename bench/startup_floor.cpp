// The least any loader of an archive must do at start-up, written plainly
// with the C library: read the index, parse every record into a struct,
// open each container once, read and inflate every name table and fill an
// id -> name hash. The start-up benchmark runs it beside the tool.
// Prints the number of entries and names; exit status 0 on success.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "PlainIndexParse.h"

namespace {

constexpr uint32_t kNameType = 0xBF6B52C7;
constexpr uint32_t kCompressed = 0x00100000;

using plain::Entry;
using plain::U32;
using plain::U64;

uint8_t *ReadWhole(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    fseeko(f, 0, SEEK_END);
    *size = static_cast<size_t>(ftello(f));
    fseeko(f, 0, SEEK_SET);
    uint8_t *buf = static_cast<uint8_t *>(malloc(*size ? *size : 1));
    if (fread(buf, 1, *size, f) != *size) {
        free(buf);
        buf = nullptr;
    }
    fclose(f);
    return buf;
}

// The data of one stored record, inflated when it is a chunk run.
bool ReadRecordData(FILE *f, const Entry &e, std::vector<uint8_t> *out)
{
    uint8_t header[48];
    if (fseeko(f, static_cast<off_t>(e.offset), SEEK_SET) != 0 || fread(header, 1, 48, f) != 48)
        return false;
    const uint32_t data_offset = U32(header + 8) - U32(header + 16);
    const uint64_t size = U64(header + 0x18);
    if (data_offset < 48 || fseeko(f, data_offset - 48, SEEK_CUR) != 0)
        return false;
    out->resize(size);
    if (!(e.flags & kCompressed))
        return fread(out->data(), 1, size, f) == size;
    std::vector<uint8_t> chunk;
    uint64_t total = 0;
    while (total < size) {
        uint8_t length_bytes[4];
        if (fread(length_bytes, 1, 4, f) != 4)
            return false;
        const uint32_t length = U32(length_bytes);
        chunk.resize(length);
        if (length == 0 || fread(chunk.data(), 1, length, f) != length)
            return false;
        uLongf produced = static_cast<uLongf>(size - total);
        if (uncompress(out->data() + total, &produced, chunk.data(), length) != Z_OK)
            return false;
        total += produced;
    }
    return true;
}

void ReadNames(const uint8_t *t, size_t n, std::unordered_map<uint32_t, std::string> *names)
{
    static const char open[] = "\xEF\xBC\xBB", close[] = "\xEF\xBC\xBD";
    if (n < 24)
        return;
    size_t p = U32(t + 8);
    while (p + 20 <= n) {
        if (memcmp(t + p, "IRNK0000", 8) != 0) {
            p++;
            continue;
        }
        const uint32_t record_size = U32(t + p + 8), id = U32(t + p + 12), count = U32(t + p + 16);
        if (count > 0 && p + 24 <= n) {
            const size_t at = p + U32(t + p + 20);
            const char *s = at < n ? reinterpret_cast<const char *>(t + at) : nullptr;
            const char *end = s ? static_cast<const char *>(memchr(s, 0, n - at)) : nullptr;
            if (end) {
                const char *b = strstr(s, open);
                if (b) {
                    b += 3;
                    const char *c = strstr(b, close);
                    (*names)[id].assign(b, c ? c : end);
                } else {
                    (*names)[id].assign(s, end);
                }
            }
        }
        p += record_size ? record_size : 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s index.rdb\n", argv[0]);
        return 2;
    }
    const std::string rdb_path = argv[1];
    size_t size = 0;
    uint8_t *buf = ReadWhole(argv[1], &size);
    if (!buf || size < 32 || memcmp(buf, "_DRK", 4) != 0)
        return 1;

    std::vector<Entry> entries;
    std::vector<std::string> suffixes;
    if (!plain::ParseIndex(buf, size, &entries, &suffixes))
        return 1;
    free(buf);

    std::vector<FILE *> bins;
    for (const std::string &s : suffixes) {
        FILE *f = fopen((rdb_path + s).c_str(), "rb");
        if (!f)
            return 1;
        bins.push_back(f);
    }

    std::unordered_map<uint32_t, std::string> names;
    std::vector<uint8_t> table;
    for (const Entry &e : entries) {
        if (e.type_id != kNameType || e.bin < 0)
            continue;
        if (ReadRecordData(bins[e.bin], e, &table))
            ReadNames(table.data(), table.size(), &names);
    }
    std::vector<uint8_t>().swap(table);

    printf("%zu entries, %zu names\n", entries.size(), names.size());
    fflush(stdout);
    // Like the tool at the end of its input: leave without tearing down.
    _Exit(0);
}
