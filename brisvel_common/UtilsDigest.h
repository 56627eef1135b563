// SHA-1 and MD5 digests of buffers and files, and file comparison.
// Digests are raw bytes (20 for SHA-1, 16 for MD5). Nothing here prints.
#ifndef BRISVEL_UTILS_DIGEST_H
#define BRISVEL_UTILS_DIGEST_H

#include <cstdint>
#include <string>

namespace Utils {

void Sha1(const void *data, uint32_t length, uint8_t *digest);
void Md5(const void *data, uint32_t length, uint8_t *digest);

// True when the whole file was read and hashed; the digest is written only then.
bool FileSha1(const std::string &path, uint8_t *digest);
bool FileMd5(const std::string &path, uint8_t *digest);

// Same length and same bytes.
bool CompareFiles(const std::string &path1, const std::string &path2);
// Both hold at least count bytes and their first count bytes are the same.
bool CompareFilesPartial(const std::string &path1, const std::string &path2, uint64_t count);

} // namespace Utils

#endif
