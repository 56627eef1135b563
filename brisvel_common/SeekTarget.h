// Internal to the streams: where a Seek lands, for the origins every stream
// takes (0 from the start, 1 from the position, 2 from the end).
#ifndef BRISVEL_SEEK_TARGET_H
#define BRISVEL_SEEK_TARGET_H

#include <cstdint>

// False for an unknown origin or a target beyond the size; the end itself is allowed.
inline bool FindSeekTarget(int64_t offset, int origin, uint64_t position, uint64_t size, uint64_t &target)
{
    uint64_t base;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = position;
        break;
    case 2:
        base = size;
        break;
    default:
        return false;
    }

    // Two's-complement wrap-around: a negative offset moves back, and a
    // target before the start wraps high and fails the size test.
    target = base + static_cast<uint64_t>(offset);
    return target <= size;
}

#endif
