// Abstract byte stream: a BaseFile with a 64-bit logical size and position and
// all-or-nothing reads and writes, plus the copy and align helpers that every
// stream shares.
#ifndef BRISVEL_STREAM_H
#define BRISVEL_STREAM_H

#include <cstdint>

#include "BaseFile.h"

class Stream : public BaseFile
{
public:
    // Only the value 1 selects anything; every other value means none (the
    // fixed type lets callers pass any int).
    enum Hash : int
    {
        HASH_NONE = 0,
        HASH_SHA1 = 1,
    };

    enum Cipher : int
    {
        CIPHER_NONE = 0,
        CIPHER_AES_ECB = 1,
    };

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    virtual ~Stream() {}

    virtual uint64_t GetSize() const = 0;
    virtual bool Resize(uint64_t size) = 0;
    virtual bool Grow(int64_t delta);
    virtual bool Read(void *buf, uint64_t size) = 0;
    virtual bool Write(const void *buf, uint64_t size) = 0;
    // origin: 0 from the start, 1 from the position, 2 from the end. A target
    // beyond the size (or below 0) fails; the end itself is allowed.
    virtual bool Seek(int64_t offset, int origin) = 0;
    virtual uint64_t Tell() = 0;
    virtual bool Copy(Stream *source, uint64_t size);
    // Copies size plain bytes from source: optionally hashes what it reads
    // (as stored), decrypts what it reads and encrypts what it writes with
    // AES-ECB. Key sizes are in bits. digest receives 20 bytes with HASH_SHA1.
    virtual bool CopyEx(Stream *source, uint64_t size, Hash hash, uint8_t *digest, Cipher in_cipher,
                        const uint8_t *in_key, int in_key_size, Cipher out_cipher, const uint8_t *out_key,
                        int out_key_size);
    // Pads with zero bytes up to the next multiple of alignment (0 and 1
    // never write).
    virtual bool Align(uint32_t alignment);
};

#endif
