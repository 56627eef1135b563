// AES in ECB, CBC and CTR modes, in place on the caller's buffer.
// Key sizes are in bits (128, 192, 256); any other size leaves the buffer
// unchanged. The caller's initialisation vector and counter are never changed.
#ifndef BRISVEL_UTILS_AES_H
#define BRISVEL_UTILS_AES_H

#include <cstddef>
#include <cstdint>

namespace Utils {

// Decrypts every block; a partial last block is decrypted from a zero-padded
// copy and only its bytes inside the length are written back.
void AesEcbDecrypt(void *buffer, size_t length, const uint8_t *key, int key_size);
// Encrypts every block; a length that is not a multiple of 16 is reported
// and leaves the buffer unchanged.
void AesEcbEncrypt(void *buffer, size_t length, const uint8_t *key, int key_size);
// XORs the buffer with the keystream from the 16-byte initial counter
// (128-bit big-endian increment); the same call decrypts.
void AesCtrEncrypt(void *buffer, size_t length, const uint8_t *key, int key_size, const uint8_t *counter);
// CBC over the whole blocks; the trailing length mod 16 bytes are left as they are.
void AesCbcDecrypt(void *buffer, size_t length, const uint8_t *key, int key_size, const uint8_t *iv);
void AesCbcEncrypt(void *buffer, size_t length, const uint8_t *key, int key_size, const uint8_t *iv);

} // namespace Utils

#endif
