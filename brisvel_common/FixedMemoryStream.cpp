#include "FixedMemoryStream.h"

FixedMemoryStream::FixedMemoryStream(uint8_t *mem, uint64_t size)
{
    mem_buffer = mem;
    file_size = size;
    capacity = size;
    file_pos = 0;
    big_endian = false;
}

FixedMemoryStream::~FixedMemoryStream()
{
    // The memory is the caller's: keep MemoryStream from releasing it.
    mem_buffer = nullptr;
}

bool FixedMemoryStream::Load(const uint8_t *, uint64_t)
{
    return false;
}

bool FixedMemoryStream::LoadFromFile(const std::string &, bool)
{
    return false;
}

bool FixedMemoryStream::Resize(uint64_t)
{
    return false;
}

bool FixedMemoryStream::Copy(Stream *source, uint64_t size)
{
    // Without memory (handed out with GetMemory) there is nowhere to copy to.
    if (!HoldsFromPosition(size))
        return false;

    // From itself the bytes would land where they are; its own Read would
    // also move the position a second time.
    if (source == this) {
        file_pos += size;
        return true;
    }

    // Straight into the caller's memory, no work buffer.
    if (!source->Read(mem_buffer + file_pos, size))
        return false;
    file_pos += size;
    return true;
}
