// Base64 with its framing, and UCS-2 / UTF-8 text conversion.
#ifndef BRISVEL_UTILS_ENCODING_H
#define BRISVEL_UTILS_ENCODING_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

// Base64 of the standard alphabet, in lines of at most 76 characters split by
// LF. With `framed`, the text starts with an LF and ends with one.
std::string Base64Encode(const unsigned char *buf, uint64_t size, bool framed);

// Decodes Base64 text; blanks (0x01-0x20) may stand between groups. Returns a
// new[] array of exactly *ret_size bytes (non-null also for 0 bytes), or null
// when the text is not valid Base64. Read *ret_size only with a non-null result.
uint8_t *Base64Decode(const std::string &data, uint64_t *ret_size);

// UCS-2 (one unit per character, no surrogate pairs) to UTF-8 of one to three
// bytes. Units 0x0000 are dropped; a surrogate or 0xFFFF ends the conversion,
// keeping what came before it.
std::string Ucs2ToUtf8(const std::u16string &str);

// UTF-8 of one to three bytes to UCS-2. Ends at the first zero byte or the
// first byte that does not start a complete sequence, keeping what came before.
std::u16string Utf8ToUcs2(const std::string &str);

} // namespace Utils

#endif
