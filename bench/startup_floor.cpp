// The least any loader of an archive must do at start-up, written plainly
// with the C library: read the index, parse every record into a struct,
// open each container once, read and inflate every name table and fill an
// id -> name hash. The start-up benchmark runs it beside the tool.
// Prints the number of entries and names; exit status 0 on success.
#include <zlib.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kNameType = 0xBF6B52C7;
constexpr uint32_t kCompressed = 0x00100000;

struct Entry
{
    char version[4];
    char *address;
    uint8_t *extra;
    uint32_t extra_size;
    uint64_t offset, size, uncompressed_size;
    int32_t bin_index, bin_subindex;
    uint32_t aux_word, file_id, type_id, flags;
    int bin; // position in the container list, -1 when external
};

uint32_t U32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint64_t U64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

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
    entries.reserve(U32(buf + 16));
    std::vector<std::string> suffixes;
    for (size_t p = U32(buf + 8); p < size; p += U32(buf + p + 8)) {
        p = (p + 3) & ~static_cast<size_t>(3);
        if (p >= size)
            break;
        if (size - p < 48 || memcmp(buf + p, "IDRK", 4) != 0)
            return 1;
        const uint32_t record_size = U32(buf + p + 8), payload_size = U32(buf + p + 16);
        const int32_t d = static_cast<int32_t>(record_size - payload_size);
        if (d < 48 || payload_size > record_size || p + d > size)
            return 1;
        Entry e;
        memcpy(e.version, buf + p + 4, 4);
        e.extra_size = static_cast<uint32_t>(d - 48);
        e.extra = e.extra_size ? static_cast<uint8_t *>(malloc(e.extra_size)) : nullptr;
        if (e.extra)
            memcpy(e.extra, buf + p + 48, e.extra_size);
        e.uncompressed_size = U64(buf + p + 0x18);
        e.aux_word = U32(buf + p + 0x20);
        e.file_id = U32(buf + p + 0x24);
        e.type_id = U32(buf + p + 0x28);
        e.flags = U32(buf + p + 0x2C);
        e.address = nullptr;
        e.offset = e.size = 0;
        e.bin_index = e.bin_subindex = -1;
        e.bin = -1;
        if (payload_size) {
            const char *text = reinterpret_cast<const char *>(buf + p + d);
            if (!memchr(text, 0, size - p - d))
                return 1;
            e.address = strdup(text);
            char *at = strchr(e.address, '@');
            if (!at)
                return 1;
            e.offset = strtoull(e.address, nullptr, 16);
            char *rest = nullptr;
            e.size = strtoull(at + 1, &rest, 16);
            if (*rest == '#')
                e.bin_index = static_cast<int32_t>(strtoul(rest + 1, &rest, 16));
            if (*rest == '&')
                e.bin_subindex = static_cast<int32_t>(strtoul(rest + 1, &rest, 16));
            char suffix[48];
            int n = snprintf(suffix, sizeof(suffix), ".bin");
            if (e.bin_index != -1)
                n += snprintf(suffix + n, sizeof(suffix) - n, "%" PRIu64, static_cast<uint64_t>(int64_t{e.bin_index}));
            if (e.bin_subindex != -1)
                snprintf(suffix + n, sizeof(suffix) - n, "_%" PRIu64, static_cast<uint64_t>(int64_t{e.bin_subindex}));
            size_t i = 0;
            while (i < suffixes.size() && suffixes[i] != suffix)
                i++;
            if (i == suffixes.size())
                suffixes.push_back(suffix);
            e.bin = static_cast<int>(i);
        }
        entries.push_back(e);
    }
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
