/*
 * Builds the size-plus-hash fingerprint of an index, either from bytes in memory (Of) or by
 * reading a stream from its start (OfStream). Both cut the data into kBlockSize blocks and chain
 * HashBlock over them, starting from the size as seed, so the same bytes give the same fingerprint
 * on either path. HashBlock runs four lanes over 32-byte strides, folds them together, mixes the
 * remaining 8-byte words and a tail under 8 bytes, then scrambles the result.
 */
#include "RdbIndexFingerprint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Stream.h"

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;

inline uint64_t RotateLeft(uint64_t value, int bits)
{
    // Callers pass only 1 to 31 bits; a count of 0 would shift by 64, which C++ leaves undefined.
    return (value << bits) | (value >> (64 - bits));
}

inline uint64_t Load64(const uint8_t *p)
{
    uint64_t value;
    // memcpy lets p sit at any alignment.
    memcpy(&value, p, sizeof(value));
    return value;
}

inline uint64_t Round(uint64_t acc, uint64_t word)
{
    return RotateLeft(acc + word * kPrime2, 31) * kPrime1;
}

inline uint64_t Merge(uint64_t hash, uint64_t lane)
{
    return (hash ^ Round(0, lane)) * kPrime1 + kPrime3;
}

inline uint64_t Avalanche(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

} // namespace

uint64_t RdbIndexFingerprint::HashBlock(const uint8_t *data, uint64_t size, uint64_t seed)
{
    // Four independent lanes keep the multipliers busy: a large index hashes
    // in a few milliseconds, well below what parsing it costs.
    uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    uint64_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int k = 0; k < 4; k++)
            lanes[k] = Round(lanes[k], Load64(data + i + 8 * k));
    }
    uint64_t h = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) + RotateLeft(lanes[3], 18);
    for (uint64_t lane : lanes)
        h = Merge(h, lane);
    // Example for a 45-byte block: lanes take bytes 0 to 31, the word loop takes 32 to 39, and the
    // tail takes 40 to 44.
    h += size;
    for (; i + 8 <= size; i += 8)
        h = RotateLeft(h ^ Round(0, Load64(data + i)), 27) * kPrime1 + kPrime3;
    if (i < size) {
        uint64_t tail = 0;
        memcpy(&tail, data + i, static_cast<size_t>(size - i));
        // Adding the tail length keeps a tail ending in zero bytes apart from a shorter tail,
        // since both are zero-padded alike.
        h = RotateLeft(h ^ (tail * kPrime1), 23) * kPrime2 + (size - i);
    }
    return Avalanche(h);
}

RdbIndexFingerprint RdbIndexFingerprint::Of(const uint8_t *data, uint64_t size)
{
    RdbIndexFingerprint fingerprint;
    fingerprint.size_ = size;
    uint64_t hash = size;
    // An empty index skips the loop and keeps the hash equal to its size, 0.
    for (uint64_t done = 0; done < size; done += kBlockSize)
        hash = HashBlock(data + done, std::min(kBlockSize, size - done), hash);
    fingerprint.hash_ = hash;
    return fingerprint;
}

bool RdbIndexFingerprint::OfStream(Stream *stream, RdbIndexFingerprint *fingerprint)
{
    const uint64_t size = stream->GetSize();
    // At least one byte is allocated so that an empty stream still gets a buffer.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[std::min(kBlockSize, std::max<uint64_t>(size, 1))]);
    // The stream may already have been read, so hashing starts from offset 0.
    if (!block || !stream->Seek(0, 0))
        return false;
    uint64_t hash = size;
    for (uint64_t done = 0; done < size; done += kBlockSize) {
        const uint64_t n = std::min(kBlockSize, size - done);
        if (!stream->Read(block.get(), n))
            return false;
        hash = HashBlock(block.get(), n, hash);
    }
    fingerprint->size_ = size;
    fingerprint->hash_ = hash;
    return true;
}
