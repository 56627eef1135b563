// A growable memory buffer read and written bit by bit, most significant bit
// first, for formats that pack fields of arbitrary bit widths. Sizes and
// positions count bits.
#ifndef BRISVEL_BITSTREAM_H
#define BRISVEL_BITSTREAM_H

#include <cstdint>

#include "BaseFile.h"

class BitStream : public BaseFile
{
public:
    BitStream() {}
    ~BitStream() override;

    // The stream owns its buffer: a copy would free it twice.
    BitStream(const BitStream &) = delete;
    BitStream &operator=(const BitStream &) = delete;

    // Grows in steps of 1024 bits (or straight to a larger size); shrinking
    // keeps the memory. False only when the size cannot be represented.
    virtual bool Resize(uint64_t size);
    // Copies `count` bits from the position into `buf`, starting at its bit 0.
    virtual bool Read(void *buf, uint64_t count);
    // Stores the first `count` bits of `buf` at the position, growing as needed.
    virtual bool Write(const void *buf, uint64_t count);

    // origin: 0 from the start, 1 from the position, 2 from the end.
    bool Seek(int64_t offset, int origin);
    // With `unlink`, the caller takes the array (release with delete[]) and
    // the stream becomes empty.
    uint8_t *GetMemory(bool unlink);

protected:
    uint8_t *mem_buffer = nullptr;
    uint64_t size_bytes = 0;
    uint64_t size_bits = 0;
    uint64_t pos_bytes = 0;
    uint64_t pos_bits = 0;
    uint64_t capacity_bytes = 0;
    uint64_t capacity_bits = 0;

private:
    // False where the memory is the caller's (a fixed stream over it). Not
    // virtual: derived classes keep the table of virtuals they were built
    // against.
    bool OwnsMemory() const;
};

#endif
