// zlib compression and inflation of whole memory buffers in one call each.
#ifndef BRISVEL_UTILS_ZLIB_H
#define BRISVEL_UTILS_ZLIB_H

#include <cstdint>
#include <zlib.h>

namespace Utils {

// Compresses src into dest in the zlib format at the default level, giving
// the same bytes as zlib's compress(). *dest_len holds dest's capacity on
// entry and the compressed length on success; on failure (dest too small)
// the result is false and *dest_len is unchanged.
bool CompressZlib(void *dest, uLongf *dest_len, const void *src, uint64_t src_len);

// Inflates one complete stream from src into dest. window_bits as zlib's
// inflateInit2 takes it (15: zlib format). *dest_len holds dest's capacity on
// entry; true only when the whole stream fitted, and then *dest_len is the
// exact output length. On false *dest_len is unchanged and dest's content
// is not to be used. Bytes after the end of the stream are ignored.
bool UncompressZlib(void *dest, uint32_t *dest_len, const void *src, uint32_t src_len, int window_bits);

} // namespace Utils

#endif
