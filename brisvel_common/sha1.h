// SHA-1 message digest (FIPS 180-4) over a context that the caller owns.
// Use: __SHA1_Init, any number of __SHA1_Update, then __SHA1_Final, which
// writes the 20-byte digest and wipes the context.
#ifndef BRISVEL_SHA1_H
#define BRISVEL_SHA1_H

#include <cstdint>

struct sha1_context
{
    uint32_t chain[5];      // H0..H4
    uint32_t bit_length[2]; // message length in bits mod 2^64: low word, then high word
    uint8_t pending[64];    // bytes not yet compressed
};

void __SHA1_Init(sha1_context *context);
void __SHA1_Update(sha1_context *context, const void *data, uint32_t length);
void __SHA1_Final(sha1_context *context, uint8_t digest[20]);

// One compression of a 64-byte block into the five chaining words.
void SHA1Transform(uint32_t chain[5], const uint8_t block[64]);

#endif
