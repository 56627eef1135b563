// Damaged name tables: the record search must stay inside the data, keep no
// more than twice the table's size in strings (each costing its text, its
// zero byte and its 4-byte offset), and every string kept must be the text
// at an offset of a record in the data that carries that id and that count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "RnkFile.h"

namespace {

uint32_t GetU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Does the record at r hold exactly these strings at its offsets?
bool RecordHolds(const uint8_t *data, size_t size, size_t r, const std::vector<std::string> &strings)
{
    if (GetU32(data + r + 0x10) != strings.size())
        return false;
    if (strings.size() > (size - r - 20) / 4)
        return false;
    for (size_t i = 0; i < strings.size(); i++) {
        const uint64_t start = r + static_cast<uint64_t>(GetU32(data + r + 20 + 4 * i));
        const std::string &s = strings[i];
        if (start + s.size() >= size)
            return false;
        if (memcmp(data + start, s.data(), s.size()) != 0 || data[start + s.size()] != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RnkFile table;
    if (!table.Load(data, size))
        return 0;

    uint64_t kept = 0;
    for (const auto &record : table.records) {
        for (const std::string &s : record.second) {
            kept += s.size() + 1 + 4;
            if (get_file_name(s).size() > s.size())
                abort();
        }
    }
    if (kept > 2 * static_cast<uint64_t>(size)) {
        fprintf(stderr, "kept %llu bytes of strings from a table of %zu\n", static_cast<unsigned long long>(kept),
                size);
        abort();
    }

    // Where records with each id begin, found from header_size on.
    std::unordered_map<uint32_t, std::vector<size_t>> starts;
    for (uint64_t r = GetU32(data + 8); r + 20 <= size; r++) {
        if (memcmp(data + r, "IRNK0000", 8) == 0)
            starts[GetU32(data + r + 0x0C)].push_back(static_cast<size_t>(r));
    }
    for (const auto &record : table.records) {
        bool found = false;
        for (size_t r : starts[record.first]) {
            if ((found = RecordHolds(data, size, r, record.second)))
                break;
        }
        if (!found) {
            fprintf(stderr, "no record of id 0x%08x in the data holds the %zu strings kept\n", record.first,
                    record.second.size());
            abort();
        }
    }
    return 0;
}
