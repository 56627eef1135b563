// The index records read into plain structs with the C library, as a
// hand-written C loader would: the floor that the loading benchmarks hold the
// archive classes against. Header-only, shared by the in-process benchmark and
// the stand-alone start-up floor.
#ifndef BENCH_PLAIN_INDEX_PARSE_H
#define BENCH_PLAIN_INDEX_PARSE_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plain {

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

inline uint32_t U32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint64_t U64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Every record of the index, with the distinct container suffixes (".bin",
// number, "_" sub-number) in the order first met. False on a damaged index.
inline bool ParseIndex(const uint8_t *buf, size_t size, std::vector<Entry> *entries,
                       std::vector<std::string> *suffixes)
{
    if (size < 32 || memcmp(buf, "_DRK", 4) != 0)
        return false;
    entries->reserve(U32(buf + 16));
    for (size_t p = U32(buf + 8); p < size; p += U32(buf + p + 8)) {
        p = (p + 3) & ~static_cast<size_t>(3);
        if (p >= size)
            break;
        if (size - p < 48 || memcmp(buf + p, "IDRK", 4) != 0)
            return false;
        const uint32_t record_size = U32(buf + p + 8), payload_size = U32(buf + p + 16);
        const int32_t d = static_cast<int32_t>(record_size - payload_size);
        if (d < 48 || payload_size > record_size || p + d > size)
            return false;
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
                return false;
            e.address = strdup(text);
            char *at = strchr(e.address, '@');
            if (!at)
                return false;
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
            while (i < suffixes->size() && (*suffixes)[i] != suffix)
                i++;
            if (i == suffixes->size())
                suffixes->push_back(suffix);
            e.bin = static_cast<int>(i);
        }
        entries->push_back(e);
    }
    return true;
}

} // namespace plain

#endif
