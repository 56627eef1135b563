// MD5 as RFC 1321 defines it, with the 64 steps unrolled and whole blocks
// compressed straight from the caller's data.
#include "md5.h"

#include <cstring>

namespace {

// Reads four bytes as one 32-bit word, least significant byte first, so the result does not depend
// on the host's byte order.
inline uint32_t LoadLittleEndian32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

// Writes value back in the same least-significant-first order that LoadLittleEndian32 reads.
inline void StoreLittleEndian32(uint8_t *bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

} // namespace

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Adds the round function, one message word and a constant to a, rotates left by s, then adds b.
// The shift counts used are 4 to 23, so 32 - s never reaches 32. It expands to three bare
// statements with no braces, so it is written only as straight-line code.
#define MD5_STEP(f, a, b, c, d, x, t, s)      \
    (a) += f((b), (c), (d)) + (x) + (t);      \
    (a) = ((a) << (s)) | ((a) >> (32 - (s))); \
    (a) += (b);

// Compresses length bytes (a positive multiple of 64) into the chain and
// returns the address just past the last byte processed.
static const uint8_t *body(md5_context *context, const uint8_t *data, size_t length)
{
    // The chain is held in locals for the whole run of blocks and written back to the context only
    // once, at the end.
    uint32_t a = context->chain[0], b = context->chain[1], c = context->chain[2], d = context->chain[3];
    uint32_t x[16];

    // A do-while: length must be a positive multiple of 64. A zero length would wrap below zero at
    // the subtraction instead of ending the loop.
    do {
        for (int i = 0; i < 16; i++)
            x[i] = LoadLittleEndian32(data + 4 * i);
        // The values at the start of the block are kept so they can be added back after the 64
        // steps.
        uint32_t saved_a = a, saved_b = b, saved_c = c, saved_d = d;

        // Four rounds of 16 steps. Each step updates one of a, b, c, d in turn, and each round
        // visits the 16 message words in its own order.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22)

        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20)

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23)

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21)

        a += saved_a;
        b += saved_b;
        c += saved_c;
        d += saved_d;
        // Moves on to the next 64-byte block.
        data += 64;
        length -= 64;
    } while (length != 0);

    context->chain[0] = a;
    context->chain[1] = b;
    context->chain[2] = c;
    context->chain[3] = d;
    return data;
}

// Must be called before the first __MD5_Update and again after __MD5_Final, since Final zeroes the
// whole context.
void __MD5_Init(md5_context *context)
{
    context->chain[0] = 0x67452301u;
    context->chain[1] = 0xefcdab89u;
    context->chain[2] = 0x98badcfeu;
    context->chain[3] = 0x10325476u;
    context->byte_count_low = 0;
    context->byte_count_high = 0;
}

void __MD5_Update(md5_context *context, const void *data, uint32_t length)
{
    if (length == 0)
        return; // nothing to add; data may be null
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Bytes already waiting in pending, because the low count keeps the total mod 2^29, which is a
    // multiple of 64.
    uint32_t used = context->byte_count_low & 63;

    uint32_t old_low = context->byte_count_low;
    // The count is stored as total bytes mod 2^29 in low and the rest in high. A wrap of the
    // masked sum below its old value carries one into high, and length >> 29 adds the part of
    // length at or above 2^29.
    context->byte_count_low = (old_low + length) & 0x1fffffffu;
    if (context->byte_count_low < old_low)
        context->byte_count_high++;
    context->byte_count_high += length >> 29;

    if (used) {
        uint32_t available = 64 - used;
        // Example: 60 bytes waiting and 10 more arrive. 4 bytes fill the block, it is compressed,
        // and 6 bytes are left to carry forward.
        if (length < available) {
            memcpy(context->pending + used, bytes, length);
            return;
        }
        memcpy(context->pending + used, bytes, available);
        bytes += available;
        length -= available;
        body(context, context->pending, 64);
    }
    // Whole blocks are compressed straight from the caller's buffer without copying. Only the last
    // length mod 64 bytes go to pending.
    if (length >= 64) {
        bytes = body(context, bytes, length & ~size_t(63));
        length &= 63;
    }
    memcpy(context->pending, bytes, length);
}

void __MD5_Final(uint8_t digest[16], md5_context *context)
{
    uint32_t used = context->byte_count_low & 63;
    // The 0x80 marker always fits, because used is at most 63 here.
    context->pending[used++] = 0x80;

    uint32_t available = 64 - used;
    // The 8-byte length needs bytes 56 to 63 of a block. Example: 56 bytes waiting gives used 57
    // and available 7, so this block is zero-filled and compressed, and the length goes into a
    // fresh block of zeros. With 55 bytes waiting the length fits right after the marker.
    if (available < 8) {
        memset(context->pending + used, 0, available);
        body(context, context->pending, 64);
        used = 0;
        available = 64;
    }
    memset(context->pending + used, 0, available - 8);

    // low << 3 is the bit length mod 2^32. high is already the bit length divided by 2^32, because
    // it counts units of 2^29 bytes, which is 2^32 bits.
    StoreLittleEndian32(context->pending + 56, context->byte_count_low << 3);
    StoreLittleEndian32(context->pending + 60, context->byte_count_high);
    body(context, context->pending, 64);

    for (int i = 0; i < 4; i++)
        StoreLittleEndian32(digest + 4 * i, context->chain[i]);
    // Wipes the chain, counts and pending data, so the context has to be passed to __MD5_Init
    // before it is used again.
    memset(context, 0, sizeof(*context));
}
