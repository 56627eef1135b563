#include "BitStream.h"

#include <cstring>
#include <functional>
#include <memory>

#include "FixedBitStream.h"
#include "SeekTarget.h"
#include "check.h"

namespace {

constexpr uint64_t kGrowthBits = 1024;

inline uint64_t BitsToBytesRoundedUp(uint64_t bits)
{
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

inline bool GetBit(const uint8_t *buf, uint64_t bit)
{
    return (buf[bit / 8] >> (7 - bit % 8)) & 1;
}

inline void SetBit(uint8_t *buf, uint64_t bit, bool value)
{
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if (value)
        buf[bit / 8] |= mask;
    else
        buf[bit / 8] &= static_cast<uint8_t>(~mask);
}

// True when p points into [mem, mem + mem_size).
bool PointsInto(const uint8_t *p, const uint8_t *mem, uint64_t mem_size)
{
    if (mem == nullptr || p == nullptr)
        return false;
    const std::less<const uint8_t *> before;
    return !before(p, mem) && before(p, mem + mem_size);
}

} // namespace

BitStream::~BitStream()
{
    delete[] mem_buffer;
}

bool BitStream::OwnsMemory() const
{
    // The fixed stream, or a class derived from it, works over its caller's
    // memory.
    return dynamic_cast<const FixedBitStream *>(this) == nullptr;
}

bool BitStream::Resize(uint64_t size)
{
    BRISVEL_CHECK(size_bytes <= capacity_bytes);

    if (size == 0) {
        delete[] mem_buffer;
        mem_buffer = nullptr;
        size_bytes = size_bits = pos_bytes = pos_bits = capacity_bytes = capacity_bits = 0;
        return true;
    }

    if (mem_buffer && size <= capacity_bits) {
        size_bits = size;
        size_bytes = BitsToBytesRoundedUp(size);
        if (size < pos_bits) {
            pos_bits = size;
            pos_bytes = size / 8;
        }
        return true;
    }

    if (!mem_buffer) {
        BRISVEL_CHECK(size_bytes == 0 && pos_bytes == 0 && capacity_bytes == 0);
        BRISVEL_CHECK(size_bits == 0 && pos_bits == 0 && capacity_bits == 0);
    }

    // Near 2^64 the rounded capacity would wrap: refuse rather than shrink.
    uint64_t new_capacity_bits = size;
    if (capacity_bits <= UINT64_MAX - kGrowthBits && capacity_bits + kGrowthBits > new_capacity_bits)
        new_capacity_bits = capacity_bits + kGrowthBits;
    if (new_capacity_bits % 8 != 0) {
        if (new_capacity_bits > UINT64_MAX - 7)
            return false;
        new_capacity_bits += 8 - new_capacity_bits % 8;
    }
    const uint64_t new_capacity_bytes = new_capacity_bits / 8;

    uint8_t *new_buffer = new uint8_t[new_capacity_bytes]();
    if (mem_buffer)
        memcpy(new_buffer, mem_buffer, size_bytes);
    delete[] mem_buffer;
    mem_buffer = new_buffer;
    capacity_bits = new_capacity_bits;
    capacity_bytes = new_capacity_bytes;
    size_bits = size;
    size_bytes = BitsToBytesRoundedUp(size);
    return true;
}

bool BitStream::Read(void *buf, uint64_t count)
{
    if (!mem_buffer)
        return false;
    if (count > size_bits - pos_bits)
        return false;

    uint8_t *dst = static_cast<uint8_t *>(buf);
    for (uint64_t i = 0; i < count; i++)
        SetBit(dst, i, GetBit(mem_buffer, pos_bits + i));

    pos_bits += count;
    pos_bytes = pos_bits / 8;
    return true;
}

bool BitStream::Write(const void *buf, uint64_t count)
{
    const uint8_t *source = static_cast<const uint8_t *>(buf);
    const bool grows = !mem_buffer || count > size_bits - pos_bits;

    // A source inside the array the stream owns ends with it, growing or
    // not; a fixed stream's memory is its caller's, who may hold more after
    // it. A growth frees the memory it leaves, so a source inside it is
    // copied out first.
    std::unique_ptr<uint8_t[]> own_bits;
    if (count != 0 && PointsInto(source, mem_buffer, capacity_bytes)) {
        const uint64_t bytes = BitsToBytesRoundedUp(count);
        const bool runs_past = bytes > capacity_bytes - static_cast<uint64_t>(source - mem_buffer);
        if (runs_past && (grows || OwnsMemory()))
            return false;
        if (grows) {
            own_bits.reset(new uint8_t[bytes]);
            memcpy(own_bits.get(), source, bytes);
            source = own_bits.get();
        }
    }

    if (!mem_buffer) {
        if (count > UINT64_MAX - size_bits || !Resize(size_bits + count))
            return false;
    } else if (grows) {
        if (count > UINT64_MAX - pos_bits || !Resize(pos_bits + count))
            return false;
    }
    // A resize to 0 leaves no memory; there is nothing to store then.
    if (count == 0)
        return true;

    // The source may overlap the target (memory that stays where it is):
    // bits move as memmove moves bytes, from the last one down when the
    // target lies after the source.
    const uint8_t *target_byte = mem_buffer + pos_bytes;
    const bool backwards =
        std::less<const uint8_t *>()(source, target_byte) || (source == target_byte && pos_bits % 8 != 0);
    if (backwards) {
        for (uint64_t i = count; i-- > 0;)
            SetBit(mem_buffer, pos_bits + i, GetBit(source, i));
    } else {
        for (uint64_t i = 0; i < count; i++)
            SetBit(mem_buffer, pos_bits + i, GetBit(source, i));
    }

    pos_bits += count;
    pos_bytes = pos_bits / 8;
    return true;
}

bool BitStream::Seek(int64_t offset, int origin)
{
    uint64_t target;
    if (!FindSeekTarget(offset, origin, pos_bits, size_bits, target))
        return false;

    pos_bits = target;
    pos_bytes = target / 8;
    return true;
}

uint8_t *BitStream::GetMemory(bool unlink)
{
    uint8_t *memory = mem_buffer;
    if (unlink && memory) {
        mem_buffer = nullptr;
        Resize(0);
    }
    return memory;
}
