// Digests of buffers and files, and file comparison. Files are read with
// plain stdio in chunks of at most 16 MiB.
#include "UtilsDigest.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "FileHandle.h"
#include "UtilsFile.h"
#include "md5.h"
#include "sha1.h"

namespace {

const uint64_t kChunkSize = 0x1000000;
// The value GetFileSize gives for a path it cannot size; every caller here treats it as failure.
const uint64_t kNoSize = ~uint64_t(0);

// Sha1Digest and Md5Digest give the two libraries one Init/Update/Final shape, so DigestFile is
// written once. MD5's final call takes its arguments in the other order.
struct Sha1Digest
{
    sha1_context context;
    void Init() { __SHA1_Init(&context); }
    void Update(const uint8_t *data, uint32_t length) { __SHA1_Update(&context, data, length); }
    void Final(uint8_t *digest) { __SHA1_Final(&context, digest); }
};

struct Md5Digest
{
    md5_context context;
    void Init() { __MD5_Init(&context); }
    void Update(const uint8_t *data, uint32_t length) { __MD5_Update(&context, data, length); }
    void Final(uint8_t *digest) { __MD5_Final(digest, &context); }
};

// Hashes exactly the size reported before opening; a file that shrank in
// the meantime fails. The digest is written only on success.
template <typename Digest>
bool DigestFile(const std::string &path, uint8_t *digest)
{
    uint64_t size = Utils::GetFileSize(path);
    // A folder has no content to digest (Windows gives it a size of 0).
    if (size == kNoSize || Utils::DirExists(path))
        return false;

    Digest hash;
    hash.Init();
    // An empty file is never opened, and its digest is that of no input, since Final still runs.
    if (size != 0) {
        FileHandle file(fopen(path.c_str(), "rb"));
        if (!file)
            return false;
        // A 40 MiB file is read as 16, 16 and 8 MiB. Each chunk is at most 16 MiB, so the uint32_t
        // cast in Update cannot truncate.
        const uint64_t buffer_size = size < kChunkSize ? size : kChunkSize;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);
        for (uint64_t remaining = size; remaining != 0;) {
            size_t chunk = size_t(remaining < buffer_size ? remaining : buffer_size);
            // A short read fails. A file that grew after sizing is hashed only up to its earlier
            // size.
            if (fread(buffer.get(), 1, chunk, file.get()) != chunk)
                return false;
            hash.Update(buffer.get(), uint32_t(chunk));
            remaining -= chunk;
        }
    }
    hash.Final(digest);
    return true;
}

// Compares the first count bytes of two open files, chunk by chunk, by
// their bytes (not their digests, which can be made to collide).
bool CompareOpenFiles(FILE *first, FILE *second, uint64_t count)
{
    // Nothing to compare, so the files count as equal without allocating.
    if (count == 0)
        return true;
    const uint64_t buffer_size = count < kChunkSize ? count : kChunkSize;
    std::unique_ptr<uint8_t[]> first_buffer(new uint8_t[buffer_size]);
    std::unique_ptr<uint8_t[]> second_buffer(new uint8_t[buffer_size]);
    for (uint64_t remaining = count; remaining != 0;) {
        size_t chunk = size_t(remaining < buffer_size ? remaining : buffer_size);
        // Each file is read from its current position. The callers here pass freshly opened files,
        // so the comparison starts at byte 0.
        if (fread(first_buffer.get(), 1, chunk, first) != chunk)
            return false;
        if (fread(second_buffer.get(), 1, chunk, second) != chunk)
            return false;
        if (memcmp(first_buffer.get(), second_buffer.get(), chunk) != 0)
            return false;
        remaining -= chunk;
    }
    return true;
}

bool OpenBoth(const std::string &path1, const std::string &path2, FileHandle &first, FileHandle &second)
{
    // Both opens are tried before either is checked. A failure of either makes the comparison
    // false.
    first.reset(fopen(path1.c_str(), "rb"));
    second.reset(fopen(path2.c_str(), "rb"));
    return first && second;
}

} // namespace

namespace Utils {

void Sha1(const void *data, uint32_t length, uint8_t *digest)
{
    sha1_context context;
    __SHA1_Init(&context);
    __SHA1_Update(&context, data, length);
    __SHA1_Final(&context, digest);
}

void Md5(const void *data, uint32_t length, uint8_t *digest)
{
    md5_context context;
    __MD5_Init(&context);
    __MD5_Update(&context, data, length);
    __MD5_Final(digest, &context);
}

bool FileSha1(const std::string &path, uint8_t *digest)
{
    return DigestFile<Sha1Digest>(path, digest);
}

bool FileMd5(const std::string &path, uint8_t *digest)
{
    return DigestFile<Md5Digest>(path, digest);
}

bool CompareFiles(const std::string &path1, const std::string &path2)
{
    // Sizes are checked before any reading, so files of different lengths, or a path that cannot
    // be sized, give false without opening anything.
    uint64_t size1 = GetFileSize(path1);
    if (size1 == kNoSize)
        return false;
    uint64_t size2 = GetFileSize(path2);
    if (size2 == kNoSize || size1 != size2)
        return false;

    FileHandle first, second;
    if (!OpenBoth(path1, path2, first, second))
        return false;
    return CompareOpenFiles(first.get(), second.get(), size1);
}

bool CompareFilesPartial(const std::string &path1, const std::string &path2, uint64_t count)
{
    uint64_t size1 = GetFileSize(path1);
    if (size1 == kNoSize)
        return false;
    uint64_t size2 = GetFileSize(path2);
    // Both files need only hold count bytes: files of 100 and 120 bytes, with count 100, compare
    // their first 100 bytes and can be equal.
    if (size2 == kNoSize || size1 < count || size2 < count)
        return false;

    FileHandle first, second;
    if (!OpenBoth(path1, path2, first, second))
        return false;
    return CompareOpenFiles(first.get(), second.get(), count);
}

} // namespace Utils
