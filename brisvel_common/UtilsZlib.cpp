// zlib wrappers. Each thread keeps one deflate and one inflate stream and
// resets them per call: the archive compresses and inflates many small
// chunks, and setting up zlib's working memory afresh every time costs more
// than the work itself. A reset stream gives the same bytes as a fresh one.
#include "UtilsZlib.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Utils {

namespace {

voidpf zalloc(voidpf, uInt items, uInt size)
{
    // Widened so a product that does not fit never yields a short block.
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes > std::numeric_limits<size_t>::max())
        return Z_NULL;
    return malloc(static_cast<size_t>(bytes));
}

void zfree(voidpf, voidpf address)
{
    free(address);
}

void PrepareStream(z_stream &stream)
{
    memset(&stream, 0, sizeof(stream));
    stream.zalloc = zalloc;
    stream.zfree = zfree;
    stream.opaque = Z_NULL;
}

// deflateEnd and inflateEnd, with the calling convention zlib gives them.
using StreamEnd = decltype(&deflateEnd);

// One z_stream kept from call to call; End is deflateEnd or inflateEnd.
template <StreamEnd End>
class KeptStream
{
public:
    ~KeptStream()
    {
        if (ready_)
            End(&stream_);
    }

protected:
    // Sets the stream up afresh with init(stream), or nullptr when zlib refuses.
    template <typename Init>
    z_stream *Start(Init init)
    {
        PrepareStream(stream_);
        if (init(&stream_) != Z_OK)
            return nullptr;
        ready_ = true;
        return &stream_;
    }

    z_stream stream_;
    bool ready_ = false;
};

class Deflater : public KeptStream<deflateEnd>
{
public:
    // A stream set up as compress() sets up its own, or nullptr.
    z_stream *Acquire()
    {
        if (ready_)
        {
            if (deflateReset(&stream_) == Z_OK)
                return &stream_;
            deflateEnd(&stream_);
            ready_ = false;
        }
        return Start([](z_streamp stream) { return deflateInit(stream, Z_DEFAULT_COMPRESSION); });
    }
};

class Inflater : public KeptStream<inflateEnd>
{
public:
    z_stream *Acquire(int window_bits)
    {
        if (ready_)
        {
            // inflateReset2 also refuses window bits that inflateInit2 refuses.
            if (inflateReset2(&stream_, window_bits) == Z_OK)
                return &stream_;
            return nullptr;
        }
        return Start([window_bits](z_streamp stream) { return inflateInit2(stream, window_bits); });
    }
};

thread_local Deflater deflater;
thread_local Inflater inflater;

} // namespace

bool CompressZlib(void *dest, uLongf *dest_len, const void *src, uint64_t src_len)
{
    z_stream *stream = deflater.Acquire();
    if (!stream)
        return false;

    // Fed in pieces zlib's counters can hold, the same way compress() does.
    const uInt max_piece = std::numeric_limits<uInt>::max();
    uint64_t input_left = src_len;
    uint64_t output_left = *dest_len;
    stream->next_in = static_cast<Bytef *>(const_cast<void *>(src));
    stream->avail_in = 0;
    stream->next_out = static_cast<Bytef *>(dest);
    stream->avail_out = 0;

    int result;
    do
    {
        if (stream->avail_out == 0)
        {
            stream->avail_out = output_left > max_piece ? max_piece : static_cast<uInt>(output_left);
            output_left -= stream->avail_out;
        }
        if (stream->avail_in == 0)
        {
            stream->avail_in = input_left > max_piece ? max_piece : static_cast<uInt>(input_left);
            input_left -= stream->avail_in;
        }
        result = deflate(stream, input_left ? Z_NO_FLUSH : Z_FINISH);
    } while (result == Z_OK);

    if (result != Z_STREAM_END)
        return false;
    *dest_len = stream->total_out;
    return true;
}

bool UncompressZlib(void *dest, uint32_t *dest_len, const void *src, uint32_t src_len, int window_bits)
{
    z_stream *stream = inflater.Acquire(window_bits);
    if (!stream)
        return false;

    stream->next_in = static_cast<Bytef *>(const_cast<void *>(src));
    stream->avail_in = src_len;
    // zlib refuses a null output even with no room; an empty stream fits none.
    Bytef no_room;
    stream->next_out = dest ? static_cast<Bytef *>(dest) : &no_room;
    stream->avail_out = dest ? *dest_len : 0;

    if (inflate(stream, Z_FINISH) != Z_STREAM_END)
        return false;
    *dest_len = static_cast<uint32_t>(stream->total_out);
    return true;
}

} // namespace Utils
