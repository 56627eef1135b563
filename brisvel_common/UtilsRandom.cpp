/*
 * Draws random bytes from the platform source, acquiring a new source for each draw, and builds
 * integers, letters and probabilities from them, reading the bytes little-endian. GetRandomString
 * alone uses the C runtime generator instead, seeded from the clock on its first call.
 */
#include "UtilsRandom.h"

#include "debug.h"
#include "platform.h"

#include <cstdlib>
#include <ctime>

namespace Utils {

namespace {

// One context per draw, as the source expects; on failure the process ends.
void Draw(const char *signature, void *buffer, uint32_t count)
{
    platform::RandomSource source;
    if (!platform::AcquireRandomSource(&source)) {
        DebugPrintf("%s: CryptAquireContext error\n", signature);
        exit(-1);
    }
    if (!platform::DrawRandom(source, buffer, count)) {
        DebugPrintf("%s: CryptGenRandom error\n", signature);
        exit(-1);
    }
    platform::ReleaseRandomSource(source);
}

uint64_t LittleEndian(const uint8_t *bytes, size_t count)
{
    uint64_t value = 0;
    // bytes[0] is the lowest byte: {0x01, 0x02} gives 0x0201.
    for (size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

uint64_t RandomInt(uint64_t min, uint64_t max)
{
    uint8_t bytes[8];
    Draw("uint64_t Utils::RandomInt(uint64_t, uint64_t)", bytes, sizeof(bytes));
    // Unsigned subtraction, so a max below min wraps: RandomInt(10, 5) draws from 2^64 - 5 values,
    // counting up from 10.
    uint64_t range = max - min;
    if (range == 0)
        return min; // an empty range: nothing else to give
    return min + LittleEndian(bytes, sizeof(bytes)) % range;
}

std::string RandomString(uint64_t length)
{
    std::string text(length, '\0');
    for (char &c : text) {
        // Upper bounds are excluded, so 'Z' and 'z' never come out.
        if (RandomInt(0, 0x10000) & 1)
            c = static_cast<char>(RandomInt('A', 'Z'));
        else
            c = static_cast<char>(RandomInt('a', 'z'));
    }
    return text;
}

float RandomProbability()
{
    uint8_t bytes[2];
    Draw("float Utils::RandomProbability()", bytes, sizeof(bytes));
    // Two bytes give 0 to 65535, and dividing by 65535 puts the two ends exactly on 0.0 and 1.0.
    return static_cast<float>(LittleEndian(bytes, sizeof(bytes))) / 65535.0f;
}

void GetRandomData(void *buffer, size_t size)
{
    static const char kSignature[] = "void Utils::GetRandomData(void*, size_t)";
    // The source takes 32-bit counts: larger requests are drawn in pieces.
    constexpr size_t kMaxDraw = 0xFFFFFFFFu;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    do {
        // Each piece is at most 0xFFFFFFFF bytes, so the cast to uint32_t keeps it whole.
        size_t count = size < kMaxDraw ? size : kMaxDraw;
        Draw(kSignature, out, static_cast<uint32_t>(count));
        out += count;
        size -= count;
    } while (size > 0);
}

std::string GetRandomString(uint64_t length)
{
    static bool started = false;
    if (!started) {
        // Only the low 32 bits of the time seed the generator, and only on the first call in the
        // process.
        srand(static_cast<unsigned>(static_cast<uint64_t>(time(nullptr)) & 0xFFFFFFFFu));
        started = true;
    }
    std::string text;
    text.reserve(length);
    for (uint64_t i = 0; i < length; ++i) {
        // rand() & 1 picks the case and rand() % 26 gives 0 to 25, so 'Z' and 'z' can come out
        // here.
        char base = (rand() & 1) ? 'A' : 'a';
        text += static_cast<char>(base + rand() % 26);
    }
    return text;
}

} // namespace Utils
