// The AES block cipher (FIPS-197) in its table-driven 32-bit form, for 128-,
// 192- and 256-bit keys. Key sizes are given in bits.
#ifndef BRISVEL_RIJNDAEL_H
#define BRISVEL_RIJNDAEL_H

#include <cstdint>

// Words in a key schedule for the given number of rounds.
#define RKLENGTH(rounds) (4 * ((rounds) + 1))
// The largest schedule, enough for any key size.
#define RIJNDAEL_MAX_SCHEDULE_WORDS 60

// Both return the number of rounds (10, 12 or 14), or 0 for an unsupported
// key size, in which case the schedule is not usable.
int rijndaelSetupEncrypt(uint32_t *schedule, const uint8_t *key, int key_bits);
int rijndaelSetupDecrypt(uint32_t *schedule, const uint8_t *key, int key_bits);

// One block; input and output may be the same 16 bytes.
void rijndaelEncrypt(const uint32_t *schedule, int rounds, const uint8_t input[16], uint8_t output[16]);
void rijndaelDecrypt(const uint32_t *schedule, int rounds, const uint8_t input[16], uint8_t output[16]);

#endif
