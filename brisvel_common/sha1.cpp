// SHA-1 as FIPS 180-4 defines it. The 80 rounds are unrolled with a 16-word
// rolling message schedule so the compiler keeps everything in registers.
#include "sha1.h"

#include <cstring>

namespace {

// bits must be 1 to 31; the code uses only 1, 5 and 30.
inline uint32_t Rol(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

// SHA-1 reads message words big-endian, whatever the host's byte order.
inline uint32_t LoadBigEndian32(const uint8_t *bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

inline void StoreBigEndian32(uint8_t *bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

} // namespace

// W[i] for i >= 16, kept in place in a ring of 16 words.
#define SHA1_W(i) \
    (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))

#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

#define SHA1_R0(a, b, c, d, e, i) \
    e += SHA1_F1(b, c, d) + w[i] + 0x5A827999u + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R1(a, b, c, d, e, i) \
    e += SHA1_F1(b, c, d) + SHA1_W(i) + 0x5A827999u + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R2(a, b, c, d, e, i) \
    e += SHA1_F2(b, c, d) + SHA1_W(i) + 0x6ED9EBA1u + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R3(a, b, c, d, e, i) \
    e += SHA1_F3(b, c, d) + SHA1_W(i) + 0x8F1BBCDCu + Rol(a, 5); b = Rol(b, 30);
#define SHA1_R4(a, b, c, d, e, i) \
    e += SHA1_F2(b, c, d) + SHA1_W(i) + 0xCA62C1D6u + Rol(a, 5); b = Rol(b, 30);

// Five rounds rotate the roles of a..e back to where they started.
#define SHA1_FIVE(R, i)           \
    R(a, b, c, d, e, (i) + 0)     \
    R(e, a, b, c, d, (i) + 1)     \
    R(d, e, a, b, c, (i) + 2)     \
    R(c, d, e, a, b, (i) + 3)     \
    R(b, c, d, e, a, (i) + 4)

// From round 16 on, SHA1_W(i) overwrites w[i & 15], which held W[i-16], with W[i]. Example: round
// 16 reads w[13], w[8], w[2] and w[0], then writes w[0].
void SHA1Transform(uint32_t chain[5], const uint8_t block[64])
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = LoadBigEndian32(block + 4 * i);

    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];

    // Rounds 15 to 19 are spelled out because the switch to expanded words (round 16) falls inside
    // a group of five; their register roles continue the rotation.
    SHA1_FIVE(SHA1_R0, 0)
    SHA1_FIVE(SHA1_R0, 5)
    SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15)
    SHA1_R1(e, a, b, c, d, 16)
    SHA1_R1(d, e, a, b, c, 17)
    SHA1_R1(c, d, e, a, b, 18)
    SHA1_R1(b, c, d, e, a, 19)

    SHA1_FIVE(SHA1_R2, 20)
    SHA1_FIVE(SHA1_R2, 25)
    SHA1_FIVE(SHA1_R2, 30)
    SHA1_FIVE(SHA1_R2, 35)

    SHA1_FIVE(SHA1_R3, 40)
    SHA1_FIVE(SHA1_R3, 45)
    SHA1_FIVE(SHA1_R3, 50)
    SHA1_FIVE(SHA1_R3, 55)

    SHA1_FIVE(SHA1_R4, 60)
    SHA1_FIVE(SHA1_R4, 65)
    SHA1_FIVE(SHA1_R4, 70)
    SHA1_FIVE(SHA1_R4, 75)

    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
}

// The FIPS 180-4 initial chain. bit_length[0] holds the low 32 bits of the message length in bits,
// bit_length[1] the high 32 bits.
void __SHA1_Init(sha1_context *context)
{
    context->chain[0] = 0x67452301u;
    context->chain[1] = 0xEFCDAB89u;
    context->chain[2] = 0x98BADCFEu;
    context->chain[3] = 0x10325476u;
    context->chain[4] = 0xC3D2E1F0u;
    context->bit_length[0] = 0;
    context->bit_length[1] = 0;
}

void __SHA1_Update(sha1_context *context, const void *data, uint32_t length)
{
    if (length == 0)
        return; // nothing to add; data may be null
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Bytes already waiting in pending, taken from the bit count. Example: after 70 bytes the
    // count is 560, and 560 >> 3 & 63 gives 6.
    uint32_t used = (context->bit_length[0] >> 3) & 63;

    // The shift drops the top three bits of length; length >> 29 puts them back into the high
    // word. Example: 2^29 bytes adds 0 to the low word and 1 to the high word.
    uint32_t added_bits = length << 3;
    uint32_t old_low = context->bit_length[0];
    context->bit_length[0] = old_low + added_bits;
    // A sum smaller than the old value means the low word wrapped around.
    if (context->bit_length[0] < old_low)
        context->bit_length[1]++;
    context->bit_length[1] += length >> 29;

    uint32_t done = 0;
    // used + length could pass 2^32 near 4 GiB: compare without adding.
    if (length >= 64 - used) {
        // Example: 6 bytes waiting and 100 given. 58 bytes complete pending, no full block
        // remains, and the last 42 bytes go to pending[0].
        done = 64 - used;
        memcpy(context->pending + used, bytes, done);
        SHA1Transform(context->chain, context->pending);
        for (; length - done >= 64; done += 64)
            SHA1Transform(context->chain, bytes + done);
        used = 0;
    }
    memcpy(context->pending + used, bytes + done, length - done);
}

void __SHA1_Final(sha1_context *context, uint8_t digest[20])
{
    // The count is taken before padding, because padding goes through Update and changes
    // bit_length.
    uint8_t count[8];
    StoreBigEndian32(count, context->bit_length[1]);
    StoreBigEndian32(count + 4, context->bit_length[0]);

    // 0x80, then zeros until 56 bytes of the block are filled, then the count.
    static const uint8_t padding[64] = {0x80};
    uint32_t used = (context->bit_length[0] >> 3) & 63;
    // Pads to 56 bytes into a block. Example: 50 bytes waiting need 6; 60 need 60, which reach
    // byte 56 of the next block. The 8-byte count then completes the block exactly.
    uint32_t pad_length = used < 56 ? 56 - used : 120 - used;
    __SHA1_Update(context, padding, pad_length);
    __SHA1_Update(context, count, 8);

    for (int i = 0; i < 5; i++)
        StoreBigEndian32(digest + 4 * i, context->chain[i]);
    // Wipes the context, so Init must run again before it is reused.
    memset(context, 0, sizeof(*context));
}
