#include "FixedBitStream.h"

FixedBitStream::FixedBitStream(uint8_t *memory, uint64_t size)
{
    mem_buffer = memory;
    size_bits = size;
    size_bytes = size / 8 + (size % 8 != 0 ? 1 : 0);
    capacity_bytes = size_bytes;
    capacity_bits = capacity_bytes * 8;
}

FixedBitStream::~FixedBitStream()
{
    // The memory is the caller's: keep BitStream's destructor off it.
    mem_buffer = nullptr;
}

bool FixedBitStream::Resize(uint64_t)
{
    return false;
}
