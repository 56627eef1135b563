// Inflating arbitrary bytes must agree with zlib itself: success exactly when
// the whole stream inflates within the room offered, then the same bytes and
// the exact length; on failure the length is left as it was. The zlib format
// is checked against uncompress(), the other formats against a fresh
// inflate stream, twice per input so that a stream kept from call to call
// meets another format.
#include "UtilsZlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// Formats zlib knows and a few it refuses.
const int kWindowBits[16] = {15, -15, 31, 47, 0, 9, 8, -8, 14, -9, 30, 25, 16, -16, 7, 48};

// Inflates with room for one byte more than offered, so that an output that
// fills the room exactly is told apart from one that needs more.
bool Reference(int window_bits, const uint8_t *src, uint32_t src_len, uint32_t room, std::vector<uint8_t> &out)
{
    out.assign(static_cast<size_t>(room) + 1, 0);
    uLongf length = room + 1;
    if (window_bits == 15) {
        if (uncompress(out.data(), &length, src, src_len) != Z_OK)
            return false;
    } else {
        z_stream stream;
        memset(&stream, 0, sizeof(stream));
        if (inflateInit2(&stream, window_bits) != Z_OK)
            return false;
        stream.next_in = const_cast<Bytef *>(src);
        stream.avail_in = src_len;
        stream.next_out = out.data();
        stream.avail_out = room + 1;
        const int result = inflate(&stream, Z_FINISH);
        length = stream.total_out;
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            return false;
    }
    if (length > room)
        return false;
    out.resize(length);
    return true;
}

void Check(int window_bits, const uint8_t *src, uint32_t src_len, uint32_t room)
{
    std::vector<uint8_t> expected;
    const bool expected_ok = Reference(window_bits, src, src_len, room, expected);

    std::vector<uint8_t> out(room);
    uint32_t length = room;
    const bool ok = Utils::UncompressZlib(out.empty() ? nullptr : out.data(), &length, src, src_len, window_bits);
    if (ok != expected_ok) {
        fprintf(stderr, "window bits %d, room %u: the wrapper says %d, zlib %d\n", window_bits, room, ok,
                expected_ok);
        abort();
    }
    if (!ok) {
        if (length != room)
            abort();
        return;
    }
    if (length != expected.size() || (length != 0 && memcmp(out.data(), expected.data(), length) != 0)) {
        fprintf(stderr, "window bits %d: %u bytes out, zlib gives %zu\n", window_bits, length, expected.size());
        abort();
    }
}

} // namespace

// Byte 0: the two formats (low and high nibble), bytes 1 and 2: the room
// (little-endian), the rest: the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t room = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8;
    const uint8_t *src = data + 3;
    const uint32_t src_len = static_cast<uint32_t>(size - 3);
    Check(kWindowBits[data[0] & 15], src, src_len, room);
    Check(kWindowBits[data[0] >> 4], src, src_len, room);
    return 0;
}
