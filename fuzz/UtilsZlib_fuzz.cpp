// Inflating arbitrary bytes must fail cleanly or produce at most the room
// offered; the sanitizers catch any access outside the two buffers.
#include "UtilsZlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the room and the format, the rest is the stream.
    const uint32_t room = static_cast<uint32_t>(data[0]) * 64;
    const int formats[] = {15, -15, 31, 47};
    const int window_bits = formats[data[0] & 3];
    std::vector<uint8_t> out(room);
    uint32_t length = room;
    if (Utils::UncompressZlib(out.data(), &length, data + 1, static_cast<uint32_t>(size - 1), window_bits) &&
        length > room)
        abort();
    return 0;
}
