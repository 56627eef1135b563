// Internal to the archive: the layout of the .rdb index header and of the
// record header that begins every index record and data record, and the
// little-endian field reads and writes of the archive's formats.
#ifndef ARCHIVE_RDBFORMAT_H
#define ARCHIVE_RDBFORMAT_H

#include <cstddef>
#include <cstdint>

namespace rdb_format {

constexpr size_t kIndexHeaderSize = 32;
constexpr size_t kRecordHeaderSize = 48;

// Fields of the record header, by offset.
constexpr size_t kRecordSizeAt = 0x08;   // whole record
constexpr size_t kPayloadSizeAt = 0x10;  // what follows the header and its extra bytes
constexpr size_t kUncompressedSizeAt = 0x18;
constexpr size_t kAuxWordAt = 0x20;
constexpr size_t kFileIdAt = 0x24;
constexpr size_t kTypeIdAt = 0x28;
constexpr size_t kFlagsAt = 0x2C;

inline uint32_t ReadU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t ReadU64(const uint8_t *p)
{
    return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}

inline void PutU32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutU64(uint8_t *p, uint64_t value)
{
    PutU32(p, static_cast<uint32_t>(value));
    PutU32(p + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace rdb_format

#endif
