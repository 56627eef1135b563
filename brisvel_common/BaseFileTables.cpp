// Offset tables and packed string tables of BaseFile: offsets resolved against
// a base pointer, tables shifted, strings read from and written to packed runs.
#include "BaseFile.h"

#include <cstring>

#include "UtilsEncoding.h"

namespace {

// Returned when no match exists: by GetHighestValueIdx when nothing exceeds zero, and by
// GetStringOffset when the string is absent.
constexpr uint32_t kNotFound = 0xFFFFFFFF;

// Tables in a file image need not be aligned: entries are copied byte-wise.
uint32_t LoadEntry(const uint32_t *table, uint32_t idx)
{
    uint32_t value;
    memcpy(&value, reinterpret_cast<const uint8_t *>(table) + sizeof(uint32_t) * size_t(idx), sizeof(value));
    return value;
}

void StoreEntry(uint32_t *table, uint32_t idx, uint32_t value)
{
    memcpy(reinterpret_cast<uint8_t *>(table) + sizeof(uint32_t) * size_t(idx), &value, sizeof(value));
}

} // namespace

uint8_t *BaseFile::GetOffsetPtr(const void *base, uint32_t offset, bool native) const
{
    // The offset is stored in file order; native skips the conversion for offsets already in host
    // order.
    if (!native)
        offset = val32(offset);
    // The helpers hand out writable pointers into the caller's own image.
    return const_cast<uint8_t *>(static_cast<const uint8_t *>(base)) + offset;
}

uint8_t *BaseFile::GetOffsetPtr(const void *base, const uint32_t *offsets_table, uint32_t idx, bool native) const
{
    // The entry is loaded raw; the other overload applies the byte-order conversion.
    return GetOffsetPtr(base, LoadEntry(offsets_table, idx), native);
}

void BaseFile::ModTable(uint32_t *offsets, uint32_t count, int32_t delta)
{
    // Each entry is converted to host order, shifted by delta modulo 2^32, then converted back.
    // For example, 0x100 with delta -16 becomes 0xF0.
    for (uint32_t i = 0; i < count; i++)
        StoreEntry(offsets, i, val32(val32(LoadEntry(offsets, i)) + static_cast<uint32_t>(delta)));
}

uint32_t BaseFile::GetHighestValueIdx(uint32_t *values, uint32_t count, bool native)
{
    uint32_t highest = 0;
    // Because highest starts at 0 and the test is strict, ties keep the first index, and a table
    // of zeros or a count of 0 yields kNotFound.
    uint32_t highest_idx = kNotFound;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t entry = LoadEntry(values, i);
        const uint32_t value = native ? entry : val32(entry);
        if (value > highest) {
            highest = value;
            highest_idx = i;
        }
    }
    return highest_idx;
}

const char *BaseFile::FindString(const char *list, const char *str, size_t num_elements)
{
    const char *current = list;
    // list is a run of NUL-terminated strings and must hold at least num_elements of them; the
    // result points into list.
    for (size_t i = 0; i < num_elements; i++) {
        if (strcmp(current, str) == 0)
            return current;
        current += strlen(current) + 1;
    }
    return nullptr;
}

std::string BaseFile::GetString(const void *base, uint32_t offset, bool native) const
{
    // Offset 0 means no string and yields empty. The check needs no conversion, because zero reads
    // the same in either byte order.
    if (offset == 0)
        return std::string();
    return std::string(reinterpret_cast<const char *>(GetOffsetPtr(base, offset, native)));
}

std::u16string BaseFile::GetString16(const void *base, uint32_t offset, bool native) const
{
    std::u16string str;
    if (offset == 0)
        return str;

    // Units in a file image need not be aligned: copy them byte-wise.
    const uint8_t *ptr = GetOffsetPtr(base, offset, native);
    // Units are copied byte-wise and kept in the order they are stored, until the first zero unit.
    for (;; ptr += sizeof(char16_t)) {
        char16_t unit;
        memcpy(&unit, ptr, sizeof(unit));
        if (unit == 0)
            break;
        str.push_back(unit);
    }
    return str;
}

std::string BaseFile::GetString16AsUtf8(const void *base, uint32_t offset, bool native) const
{
    if (offset == 0)
        return std::string();
    return Utils::Ucs2ToUtf8(GetString16(base, offset, native));
}

uint32_t BaseFile::GetStringOffset(uint32_t start_offset, const std::vector<std::string> &list, const std::string &str)
{
    // An empty string maps to offset 0, the value GetString reads back as empty.
    if (str.empty())
        return 0;

    uint32_t offset = start_offset;
    for (const std::string &item : list) {
        if (item == str)
            return offset;
        // Each earlier string advances the offset by its length plus the NUL. For example, start
        // 100 with list {"ab", "cde"} gives 103 for "cde".
        offset += static_cast<uint32_t>(item.size()) + 1;
    }
    return kNotFound;
}

uint8_t *BaseFile::WriteStringList(void *buf, const std::vector<std::string> &list)
{
    // This writes the layout GetStringOffset counts, so offsets it computes match when the list is
    // written at start_offset. buf must hold the sum of each size + 1, and the return value points
    // just past the last NUL.
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (const std::string &item : list) {
        memcpy(out, item.c_str(), item.size() + 1);
        out += item.size() + 1;
    }
    return out;
}
