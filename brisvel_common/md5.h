// MD5 message digest (RFC 1321) over a context that the caller owns.
// Use: __MD5_Init, any number of __MD5_Update, then __MD5_Final, which
// writes the 16-byte digest and wipes the context. Note that __MD5_Final
// takes the digest first, unlike __SHA1_Final.
#ifndef BRISVEL_MD5_H
#define BRISVEL_MD5_H

#include <cstdint>

struct md5_context
{
    uint32_t byte_count_low;  // length in bytes mod 2^29
    uint32_t byte_count_high; // length in bytes / 2^29 (high word of the bit length)
    uint32_t chain[4];        // A..D
    uint8_t pending[64];      // bytes not yet compressed
};

void __MD5_Init(md5_context *context);
void __MD5_Update(md5_context *context, const void *data, uint32_t length);
void __MD5_Final(uint8_t digest[16], md5_context *context);

#endif
