// AES modes over the rijndael block functions. Each call expands its key
// once; the output is the same as expanding it for every block.
#include "UtilsAes.h"

#include <cstring>

#include "debug.h"
#include "rijndael.h"

namespace {

const size_t kBlockSize = 16;

// An expanded key; rounds is 0 for an unsupported key size.
struct Schedule
{
    uint32_t words[RIJNDAEL_MAX_SCHEDULE_WORDS];
    int rounds;
};

bool SetupEncrypt(Schedule &schedule, const uint8_t *key, int key_size)
{
    schedule.rounds = rijndaelSetupEncrypt(schedule.words, key, key_size);
    return schedule.rounds != 0;
}

bool SetupDecrypt(Schedule &schedule, const uint8_t *key, int key_size)
{
    schedule.rounds = rijndaelSetupDecrypt(schedule.words, key, key_size);
    return schedule.rounds != 0;
}

void XorInto(uint8_t *target, const uint8_t *mask, size_t count)
{
    for (size_t i = 0; i < count; i++)
        target[i] ^= mask[i];
}

// Adds 1 to the block as a 128-bit big-endian number; a carry out of byte 0 is dropped.
void IncrementCounter(uint8_t counter[kBlockSize])
{
    for (int i = int(kBlockSize) - 1; i >= 0; i--) {
        if (++counter[i] != 0)
            break;
    }
}

} // namespace

namespace Utils {

void AesEcbDecrypt(void *buffer, size_t length, const uint8_t *key, int key_size)
{
    Schedule schedule;
    if (!SetupDecrypt(schedule, key, key_size))
        return;

    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    size_t whole = length - length % kBlockSize;
    for (size_t offset = 0; offset < whole; offset += kBlockSize)
        rijndaelDecrypt(schedule.words, schedule.rounds, bytes + offset, bytes + offset);

    // A partial last block: the caller's buffer may end at the length, so
    // decrypt a zero-padded copy and write back only the bytes inside it.
    size_t tail = length - whole;
    if (tail != 0) {
        uint8_t block[kBlockSize] = {0};
        memcpy(block, bytes + whole, tail);
        rijndaelDecrypt(schedule.words, schedule.rounds, block, block);
        memcpy(bytes + whole, block, tail);
    }
}

void AesEcbEncrypt(void *buffer, size_t length, const uint8_t *key, int key_size)
{
    Schedule schedule;
    if (!SetupEncrypt(schedule, key, key_size))
        return;
    if (length % kBlockSize != 0) {
        DebugPrintf("%s: Bad function usage. Encryption function requires a size multiple of block_size",
                    "void Utils::AesEcbEncrypt(void*, size_t, const uint8_t*, int)");
        return;
    }

    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    for (size_t offset = 0; offset < length; offset += kBlockSize)
        rijndaelEncrypt(schedule.words, schedule.rounds, bytes + offset, bytes + offset);
}

void AesCtrEncrypt(void *buffer, size_t length, const uint8_t *key, int key_size, const uint8_t *counter)
{
    // An unsupported key size leaves the data as it is rather than XORing it
    // with the bare counter, which would look enciphered but is not.
    Schedule schedule;
    if (!SetupEncrypt(schedule, key, key_size))
        return;

    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    uint8_t counter_block[kBlockSize];
    memcpy(counter_block, counter, kBlockSize);
    for (size_t offset = 0; offset < length; offset += kBlockSize) {
        uint8_t keystream[kBlockSize];
        rijndaelEncrypt(schedule.words, schedule.rounds, counter_block, keystream);
        size_t count = length - offset < kBlockSize ? length - offset : kBlockSize;
        XorInto(bytes + offset, keystream, count);
        IncrementCounter(counter_block);
    }
}

void AesCbcDecrypt(void *buffer, size_t length, const uint8_t *key, int key_size, const uint8_t *iv)
{
    Schedule schedule;
    if (!SetupDecrypt(schedule, key, key_size))
        return;

    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    uint8_t chain[kBlockSize];
    memcpy(chain, iv, kBlockSize);
    size_t whole = length - length % kBlockSize;
    for (size_t offset = 0; offset < whole; offset += kBlockSize) {
        uint8_t *block = bytes + offset;
        uint8_t ciphertext[kBlockSize];
        memcpy(ciphertext, block, kBlockSize);
        rijndaelDecrypt(schedule.words, schedule.rounds, block, block);
        XorInto(block, chain, kBlockSize);
        memcpy(chain, ciphertext, kBlockSize);
    }
}

void AesCbcEncrypt(void *buffer, size_t length, const uint8_t *key, int key_size, const uint8_t *iv)
{
    Schedule schedule;
    if (!SetupEncrypt(schedule, key, key_size))
        return;

    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    const uint8_t *chain = iv;
    size_t whole = length - length % kBlockSize;
    for (size_t offset = 0; offset < whole; offset += kBlockSize) {
        uint8_t *block = bytes + offset;
        XorInto(block, chain, kBlockSize);
        rijndaelEncrypt(schedule.words, schedule.rounds, block, block);
        chain = block;
    }
}

} // namespace Utils
