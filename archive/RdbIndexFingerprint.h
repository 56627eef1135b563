// What tells one content of an index file from another: its size and a fast
// 64-bit hash. Taken of the bytes a load parses, and of the index on disk
// before a reimport batch writes, so that a run never writes over an index
// that another run has changed since.
#ifndef ARCHIVE_RDBINDEXFINGERPRINT_H
#define ARCHIVE_RDBINDEXFINGERPRINT_H

#include <cstdint>

class Stream;

class RdbIndexFingerprint
{
public:
    RdbIndexFingerprint() = default;

    static RdbIndexFingerprint Of(const uint8_t *data, uint64_t size);
    // Of the stream's whole content, read from its start; false when it
    // cannot be read.
    static bool OfStream(Stream *stream, RdbIndexFingerprint *fingerprint);

    uint64_t size() const { return size_; }
    bool operator==(const RdbIndexFingerprint &other) const
    {
        return size_ == other.size_ && hash_ == other.hash_;
    }
    bool operator!=(const RdbIndexFingerprint &other) const { return !(*this == other); }

private:
    // Hashed a block at a time, each block seeded with the hash so far, so
    // that a stream read in blocks gives what one buffer gives.
    static constexpr uint64_t kBlockSize = 1u << 20;
    static uint64_t HashBlock(const uint8_t *data, uint64_t size, uint64_t seed);

    uint64_t size_ = 0;
    uint64_t hash_ = 0;
};

#endif
