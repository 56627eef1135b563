// AES (FIPS-197), table-driven. The lookup tables are computed at compile
// time from the field arithmetic rather than typed in, so they cannot hold a
// transcription slip.
#include "rijndael.h"

namespace {

// Doubles a byte in the AES field: shift left, and if the top bit fell out, reduce with the 0x1b
// term of the AES polynomial. Examples: 0x57 gives 0xae, and 0x80 gives 0x1b.
constexpr uint8_t Xtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: for each set bit of b, lowest first, xor in the current a, then
// double a. Example: 0x57 times 3 adds 0x57, doubles a to 0xae, adds that, and gives 0xf9.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t Rotl8(uint8_t x, int bits)
{
    return uint8_t((x << bits) | (x >> (8 - bits)));
}

// Packs bytes big-endian, so the first byte of a column is the top byte of its word.
constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | uint32_t(b3);
}

// bits must be 1 to 31 so that neither shift reaches 32; here it is only 8, 16 or 24.
constexpr uint32_t Rotr32(uint32_t x, int bits)
{
    return (x >> bits) | (x << (32 - bits));
}

struct AesTables
{
    uint8_t sbox[256]{};
    uint8_t inverse_sbox[256]{};
    // te[0] maps an input byte to its whole MixColumns column after SubBytes; te[1..3] are the
    // same words rotated for the other row positions; te[4] has the bare S-box byte in all four
    // places.
    uint32_t te[5][256]{};
    // The decryption twins, built from the inverse S-box with the InvMixColumns coefficients 14,
    // 9, 13 and 11.
    uint32_t td[5][256]{};
    // Round constants, each in the top byte of its word.
    uint32_t rcon[10]{};

    constexpr AesTables()
    {
        // Multiplicative inverses through powers of the generator 3.
        uint8_t exp[256]{};
        uint8_t log[256]{};
        uint8_t power = 1;
        // power ^ Xtime(power) is power times 3, so exp walks the 255 nonzero elements and log
        // inverts it; log[0] is never read.
        for (int i = 0; i < 255; i++) {
            exp[i] = power;
            log[power] = uint8_t(i);
            power = uint8_t(power ^ Xtime(power));
        }
        for (int x = 0; x < 256; x++) {
            // The inverse of x is 3^(255 - log x); the % 255 turns x = 1 (log 0) into index 0,
            // which gives 1. Zero, which has no inverse, maps to 0 as AES defines.
            uint8_t inverse = x == 0 ? 0 : exp[(255 - log[x]) % 255];
            // The affine step of the S-box; for x = 0 it gives 0x63, which the static_assert below
            // checks.
            uint8_t s = uint8_t(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                Rotl8(inverse, 4) ^ 0x63);
            sbox[x] = s;
            // The S-box is a permutation, so this fills every inverse_sbox entry once. The next
            // loop reads those entries, so it has to run after this one.
            inverse_sbox[s] = uint8_t(x);
        }
        for (int x = 0; x < 256; x++) {
            uint8_t s = sbox[x];
            uint8_t i = inverse_sbox[x];
            te[0][x] = Word(GfMultiply(s, 2), s, s, GfMultiply(s, 3));
            td[0][x] = Word(GfMultiply(i, 14), GfMultiply(i, 9), GfMultiply(i, 13), GfMultiply(i, 11));
            for (int t = 1; t < 4; t++) {
                // A right rotation by 8t places the column for input row t, so a round xors four
                // lookups and never rotates at run time.
                te[t][x] = Rotr32(te[0][x], 8 * t);
                td[t][x] = Rotr32(td[0][x], 8 * t);
            }
            te[4][x] = Word(s, s, s, s);
            td[4][x] = Word(i, i, i, i);
        }
        // The constants run 1, 2, 4 up to 0x80, then 0x1b and 0x36. Key expansion reads index 9 at
        // most: 128-bit keys reach i = 40, which gives 40/4 - 1.
        uint8_t constant = 1;
        for (int r = 0; r < 10; r++) {
            rcon[r] = uint32_t(constant) << 24;
            constant = Xtime(constant);
        }
    }
};

constexpr AesTables kTables;

// References into kTables under the classic table names; no copy is made.
constexpr const uint32_t (&Te0)[256] = kTables.te[0];
constexpr const uint32_t (&Te1)[256] = kTables.te[1];
constexpr const uint32_t (&Te2)[256] = kTables.te[2];
constexpr const uint32_t (&Te3)[256] = kTables.te[3];
constexpr const uint32_t (&Te4)[256] = kTables.te[4];
constexpr const uint32_t (&Td0)[256] = kTables.td[0];
constexpr const uint32_t (&Td1)[256] = kTables.td[1];
constexpr const uint32_t (&Td2)[256] = kTables.td[2];
constexpr const uint32_t (&Td3)[256] = kTables.td[3];
constexpr const uint32_t (&Td4)[256] = kTables.td[4];
constexpr const uint32_t (&rcon)[10] = kTables.rcon;

// Three known entries, so a wrong constructor fails the build rather than producing bad
// ciphertext.
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xed && kTables.sbox[0xff] == 0x16,
              "AES S-box");

inline uint32_t LoadWord(const uint8_t *bytes)
{
    return Word(bytes[0], bytes[1], bytes[2], bytes[3]);
}

inline void StoreWord(uint8_t *bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// Te4 holds s in every byte, so masking each lookup to its own byte position gives SubBytes of all
// four bytes.
inline uint32_t SubWord(uint32_t w)
{
    return (Te4[w >> 24] & 0xff000000u) ^ (Te4[(w >> 16) & 0xff] & 0x00ff0000u) ^
           (Te4[(w >> 8) & 0xff] & 0x0000ff00u) ^ (Te4[w & 0xff] & 0x000000ffu);
}

// Rotates left by one byte: 0x01020304 becomes 0x02030401.
inline uint32_t RotWord(uint32_t w)
{
    return (w << 8) | (w >> 24);
}

} // namespace

// schedule must hold RKLENGTH(rounds) words: 44, 52 or 60 for 128-, 192- or 256-bit keys.
int rijndaelSetupEncrypt(uint32_t *schedule, const uint8_t *key, int key_bits)
{
    int key_words;
    int rounds;
    switch (key_bits) {
    case 128: key_words = 4; rounds = 10; break;
    case 192: key_words = 6; rounds = 12; break;
    case 256: key_words = 8; rounds = 14; break;
    default: return 0;
    }
    // The first words are the key itself, read big-endian.
    for (int i = 0; i < key_words; i++)
        schedule[i] = LoadWord(key + 4 * i);
    const int total = RKLENGTH(rounds);
    for (int i = key_words; i < total; i++) {
        uint32_t temp = schedule[i - 1];
        // Every key_words-th word is rotated, substituted and xored with a round constant; for
        // 128-bit keys i = 4 uses rcon[0]. Only 256-bit keys (8 words) take the extra SubWord at i
        // % 8 == 4.
        if (i % key_words == 0)
            temp = SubWord(RotWord(temp)) ^ rcon[i / key_words - 1];
        else if (key_words > 6 && i % key_words == 4)
            temp = SubWord(temp);
        // Each word also folds in the word one whole key length back.
        schedule[i] = schedule[i - key_words] ^ temp;
    }
    return rounds;
}

int rijndaelSetupDecrypt(uint32_t *schedule, const uint8_t *key, int key_bits)
{
    // The encryption schedule comes first; it is then turned into the equivalent inverse cipher's
    // schedule, which lets decryption keep the encryption round structure.
    int rounds = rijndaelSetupEncrypt(schedule, key, key_bits);
    if (rounds == 0)
        return 0;
    // The equivalent inverse cipher: round keys in reverse order...
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        // Swaps whole four-word round keys. With 10 rounds the pairs are 0/40, 4/36 ... 16/24, and
        // the middle key at 20 stays in place.
        for (int k = 0; k < 4; k++) {
            uint32_t temp = schedule[i + k];
            schedule[i + k] = schedule[j + k];
            schedule[j + k] = temp;
        }
    }
    // ...and InvMixColumns on all but the first and the last.
    for (int i = 4; i < 4 * rounds; i++) {
        // Te4 applies the S-box, and Td applies the inverse S-box together with InvMixColumns. The
        // two substitutions cancel, so only InvMixColumns is left. The range 4 to 4*rounds-1
        // leaves the first and last round keys as they are.
        uint32_t w = schedule[i];
        schedule[i] = Td0[Te4[w >> 24] & 0xff] ^ Td1[Te4[(w >> 16) & 0xff] & 0xff] ^
                      Td2[Te4[(w >> 8) & 0xff] & 0xff] ^ Td3[Te4[w & 0xff] & 0xff];
    }
    return rounds;
}

// schedule and rounds must come from rijndaelSetupEncrypt.
void rijndaelEncrypt(const uint32_t *schedule, int rounds, const uint8_t input[16], uint8_t output[16])
{
    const uint32_t *rk = schedule;
    // The first AddRoundKey, before any round.
    uint32_t s0 = LoadWord(input) ^ rk[0];
    uint32_t s1 = LoadWord(input + 4) ^ rk[1];
    uint32_t s2 = LoadWord(input + 8) ^ rk[2];
    uint32_t s3 = LoadWord(input + 12) ^ rk[3];

    for (int round = 1; round < rounds; round++) {
        rk += 4;
        // Each new column takes row 0 from its own word, row 1 from the next word, and so on,
        // which is ShiftRows; the Te lookups add SubBytes and MixColumns.
        uint32_t t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xff] ^ Te2[(s2 >> 8) & 0xff] ^ Te3[s3 & 0xff] ^ rk[0];
        uint32_t t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xff] ^ Te2[(s3 >> 8) & 0xff] ^ Te3[s0 & 0xff] ^ rk[1];
        uint32_t t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xff] ^ Te2[(s0 >> 8) & 0xff] ^ Te3[s1 & 0xff] ^ rk[2];
        uint32_t t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xff] ^ Te2[(s1 >> 8) & 0xff] ^ Te3[s2 & 0xff] ^ rk[3];
        // The temporaries are needed because every new word reads all four old ones.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }

    rk += 4;
    // The last round has no MixColumns, so each byte is the bare S-box value from Te4, masked to
    // its own position.
    uint32_t o0 = (Te4[s0 >> 24] & 0xff000000u) ^ (Te4[(s1 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Te4[(s2 >> 8) & 0xff] & 0x0000ff00u) ^ (Te4[s3 & 0xff] & 0x000000ffu) ^ rk[0];
    uint32_t o1 = (Te4[s1 >> 24] & 0xff000000u) ^ (Te4[(s2 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Te4[(s3 >> 8) & 0xff] & 0x0000ff00u) ^ (Te4[s0 & 0xff] & 0x000000ffu) ^ rk[1];
    uint32_t o2 = (Te4[s2 >> 24] & 0xff000000u) ^ (Te4[(s3 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Te4[(s0 >> 8) & 0xff] & 0x0000ff00u) ^ (Te4[s1 & 0xff] & 0x000000ffu) ^ rk[2];
    uint32_t o3 = (Te4[s3 >> 24] & 0xff000000u) ^ (Te4[(s0 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Te4[(s1 >> 8) & 0xff] & 0x0000ff00u) ^ (Te4[s2 & 0xff] & 0x000000ffu) ^ rk[3];
    // The input is read only at the start and the output is written only here, so the two buffers
    // may be the same.
    StoreWord(output, o0);
    StoreWord(output + 4, o1);
    StoreWord(output + 8, o2);
    StoreWord(output + 12, o3);
}

// schedule must come from rijndaelSetupDecrypt, whose round keys are reversed and carry
// InvMixColumns.
void rijndaelDecrypt(const uint32_t *schedule, int rounds, const uint8_t input[16], uint8_t output[16])
{
    const uint32_t *rk = schedule;
    uint32_t s0 = LoadWord(input) ^ rk[0];
    uint32_t s1 = LoadWord(input + 4) ^ rk[1];
    uint32_t s2 = LoadWord(input + 8) ^ rk[2];
    uint32_t s3 = LoadWord(input + 12) ^ rk[3];

    for (int round = 1; round < rounds; round++) {
        rk += 4;
        // Rows are taken from the previous word instead of the next one, which is InvShiftRows.
        uint32_t t0 = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xff] ^ Td2[(s2 >> 8) & 0xff] ^ Td3[s1 & 0xff] ^ rk[0];
        uint32_t t1 = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xff] ^ Td2[(s3 >> 8) & 0xff] ^ Td3[s2 & 0xff] ^ rk[1];
        uint32_t t2 = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xff] ^ Td2[(s0 >> 8) & 0xff] ^ Td3[s3 & 0xff] ^ rk[2];
        uint32_t t3 = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xff] ^ Td2[(s1 >> 8) & 0xff] ^ Td3[s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }

    rk += 4;
    // Td4 gives the bare inverse S-box byte for the last round, which has no InvMixColumns.
    uint32_t o0 = (Td4[s0 >> 24] & 0xff000000u) ^ (Td4[(s3 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Td4[(s2 >> 8) & 0xff] & 0x0000ff00u) ^ (Td4[s1 & 0xff] & 0x000000ffu) ^ rk[0];
    uint32_t o1 = (Td4[s1 >> 24] & 0xff000000u) ^ (Td4[(s0 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Td4[(s3 >> 8) & 0xff] & 0x0000ff00u) ^ (Td4[s2 & 0xff] & 0x000000ffu) ^ rk[1];
    uint32_t o2 = (Td4[s2 >> 24] & 0xff000000u) ^ (Td4[(s1 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Td4[(s0 >> 8) & 0xff] & 0x0000ff00u) ^ (Td4[s3 & 0xff] & 0x000000ffu) ^ rk[2];
    uint32_t o3 = (Td4[s3 >> 24] & 0xff000000u) ^ (Td4[(s2 >> 16) & 0xff] & 0x00ff0000u) ^
                  (Td4[(s1 >> 8) & 0xff] & 0x0000ff00u) ^ (Td4[s0 & 0xff] & 0x000000ffu) ^ rk[3];
    StoreWord(output, o0);
    StoreWord(output + 4, o1);
    StoreWord(output + 8, o2);
    StoreWord(output + 12, o3);
}
