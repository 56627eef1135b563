// A bit stream over memory that its caller owns: it never grows and never
// frees that memory.
#ifndef BRISVEL_FIXEDBITSTREAM_H
#define BRISVEL_FIXEDBITSTREAM_H

#include <cstdint>

#include "BitStream.h"

class FixedBitStream : public BitStream
{
public:
    // `memory` must hold `size` bits rounded up to whole bytes.
    FixedBitStream(uint8_t *memory, uint64_t size);
    ~FixedBitStream() override;

    // The size is fixed: always false, nothing changes.
    bool Resize(uint64_t size) override;
};

#endif
