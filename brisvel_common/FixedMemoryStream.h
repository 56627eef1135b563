// Byte stream over memory that the caller owns: it never grows and never
// frees that memory.
#ifndef BRISVEL_FIXED_MEMORY_STREAM_H
#define BRISVEL_FIXED_MEMORY_STREAM_H

#include <cstdint>
#include <string>

#include "MemoryStream.h"

class FixedMemoryStream : public MemoryStream
{
public:
    FixedMemoryStream(uint8_t *mem, uint64_t size);
    virtual ~FixedMemoryStream();

    bool Load(const uint8_t *buf, uint64_t size) override;
    bool LoadFromFile(const std::string &path, bool show_error = false) override;
    bool Resize(uint64_t size) override;
    bool Copy(Stream *source, uint64_t size) override;
};

#endif
