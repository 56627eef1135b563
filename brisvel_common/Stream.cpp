/*
 * Implements the Stream helpers that need only the derived stream's own Read, Write, Tell, GetSize
 * and Resize. Grow turns a signed change into one Resize call. Copy and CopyEx move bytes from
 * another stream through a single heap buffer of at most kChunkSize bytes, and CopyEx can also
 * hash, decrypt and encrypt on the way. Align pads at the current position. A Read or Write that
 * fails midway returns false, and the chunks before it stay written.
 */
#include "Stream.h"

#include <cstring>
#include <memory>

#include "UtilsAes.h"
#include "sha1.h"

namespace {

// Copies move at most this much at a time, through one work buffer per call.
constexpr uint64_t kChunkSize = 0x1000000;
constexpr uint64_t kAesBlockSize = 16;

uint64_t RoundUpToBlock(uint64_t size)
{
    // Adds 15 and clears the low four bits: 17 becomes 32, 32 stays 32 and 0 stays 0.
    return (size + kAesBlockSize - 1) & ~(kAesBlockSize - 1);
}

} // namespace

bool Stream::Grow(int64_t delta)
{
    const uint64_t size = GetSize();
    uint64_t new_size;
    if (delta < 0) {
        // Two's-complement magnitude, also for INT64_MIN.
        const uint64_t shrink = 0 - static_cast<uint64_t>(delta);
        // Shrinking past zero fails without calling Resize: with size 10, a delta of -11 is
        // refused.
        if (shrink > size)
            return false;
        new_size = size - shrink;
    } else {
        new_size = size + static_cast<uint64_t>(delta);
        // The sum wrapped around, so the size would have become smaller; this is refused.
        if (new_size < size)
            return false;
    }
    return Resize(new_size);
}

bool Stream::Copy(Stream *source, uint64_t size)
{
    // The buffer is sized to the smaller of size and one chunk. A size of 0 allocates an empty
    // array, skips the loop and returns true.
    const uint64_t buffer_size = size > kChunkSize ? kChunkSize : size;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);

    while (size > 0) {
        const uint64_t n = size > kChunkSize ? kChunkSize : size;
        if (!source->Read(buffer.get(), n) || !Write(buffer.get(), n))
            return false;
        size -= n;
    }
    return true;
}

bool Stream::CopyEx(Stream *source, uint64_t size, Hash hash, uint8_t *digest, Cipher in_cipher,
                    const uint8_t *in_key, int in_key_size, Cipher out_cipher, const uint8_t *out_key,
                    int out_key_size)
{
    const bool do_hash = (hash == HASH_SHA1);
    const bool decrypt = (in_cipher == CIPHER_AES_ECB);
    const bool encrypt = (out_cipher == CIPHER_AES_ECB);

    uint64_t buffer_size;
    // When size is at least one chunk, the buffer is a whole chunk. A chunk is a multiple of 16,
    // so a short last chunk, once rounded up, still fits. Below that, a cipher needs room for the
    // rounding bytes.
    if (size > kChunkSize - 1)
        buffer_size = kChunkSize;
    else if (decrypt || encrypt)
        buffer_size = RoundUpToBlock(size);
    else
        buffer_size = size;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);

    sha1_context context;
    if (do_hash)
        __SHA1_Init(&context);

    while (size > 0) {
        const uint64_t chunk = size > kChunkSize ? kChunkSize : size;

        // Only the last chunk can be short of a whole block.
        const uint64_t read_length = decrypt ? RoundUpToBlock(chunk) : chunk;
        if (!source->Read(buffer.get(), read_length))
            return false;

        // The digest covers the bytes as stored, without the rounding bytes.
        if (do_hash)
            __SHA1_Update(&context, buffer.get(), static_cast<uint32_t>(chunk));

        if (decrypt)
            Utils::AesEcbDecrypt(buffer.get(), read_length, in_key, in_key_size);

        uint64_t write_length = chunk;
        // With 20 bytes left, this writes 32 bytes. The 12 pad bytes are zeroed first, which also
        // overwrites any decrypted padding, so the output can be longer than size.
        if (encrypt) {
            write_length = RoundUpToBlock(chunk);
            memset(buffer.get() + chunk, 0, write_length - chunk);
            Utils::AesEcbEncrypt(buffer.get(), write_length, out_key, out_key_size);
        }

        if (!Write(buffer.get(), write_length))
            return false;
        size -= chunk;
    }

    // The digest is written only when every chunk was copied.
    if (do_hash)
        __SHA1_Final(&context, digest);
    return true;
}

bool Stream::Align(uint32_t alignment)
{
    if (alignment == 0)
        return true;

    const uint64_t remainder = Tell() % alignment;
    if (remainder == 0)
        return true;

    const uint8_t zero = 0;
    // Writes one zero byte at a time from the remainder up: at position 13 with alignment 8, the
    // remainder is 5, so 3 bytes are written and the position reaches 16.
    for (uint64_t i = remainder; i < alignment; i++) {
        if (!Write(&zero, 1))
            return false;
    }
    return true;
}
