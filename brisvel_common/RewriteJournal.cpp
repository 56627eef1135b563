#include "RewriteJournal.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

#include "FileOverwrite.h"
#include "platform.h"

namespace {

// Header, little-endian:
//   0  magic (12 bytes)   12 version   16 state   20 crc32 of the content
//   24 old length (8)     32 crc32 of bytes 0 to 31, then zeros up to 64
constexpr char kMagic[12] = {'B', 'R', 'I', 'S', 'V', 'E', 'L', '-', 'U', 'N', 'D', 'O'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 64;
constexpr uint32_t kPreparing = 0;
constexpr uint32_t kLive = 1;
constexpr uint32_t kSpent = 2;
constexpr size_t kChunk = 0x100000;

uint64_t copy_failure_after = UINT64_MAX;
uint64_t restore_failure_after = UINT64_MAX;

void Put32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t *at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint32_t Crc(uint32_t crc, const uint8_t *data, size_t size)
{
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

struct Header
{
    uint32_t state = kPreparing;
    uint32_t content_crc = 0;
    uint64_t old_size = 0;
};

bool WriteHeader(FILE *copy, const Header &header)
{
    uint8_t bytes[kHeaderSize] = {};
    memcpy(bytes, kMagic, sizeof(kMagic));
    Put32(bytes + 12, kVersion);
    Put32(bytes + 16, header.state);
    Put32(bytes + 20, header.content_crc);
    Put32(bytes + 24, static_cast<uint32_t>(header.old_size));
    Put32(bytes + 28, static_cast<uint32_t>(header.old_size >> 32));
    Put32(bytes + 32, Crc(0, bytes, 32));
    return fseeko(copy, 0, SEEK_SET) == 0 && fwrite(bytes, 1, kHeaderSize, copy) == kHeaderSize &&
           fflush(copy) == 0;
}

std::unique_ptr<uint8_t[]> NewChunk()
{
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk)
        errno = ENOMEM;
    return chunk;
}

// Copies size bytes from src's position to dst's, adding them to crc. A test
// may have it fail after fail_after bytes, or stop the process midway.
bool CopyChunks(FILE *src, FILE *dst, uint64_t size, uint32_t &crc, uint64_t fail_after, bool stop_midway)
{
    std::unique_ptr<uint8_t[]> chunk = NewChunk();
    if (!chunk)
        return false;
    for (uint64_t done = 0; done < size;) {
        if (stop_midway && done == size / 2) {
            fflush(dst);
            file_write::StopForTesting();
        }
        size_t n = static_cast<size_t>(size - done < kChunk ? size - done : kChunk);
        if (stop_midway && done < size / 2 && done + n > size / 2)
            n = static_cast<size_t>(size / 2 - done);
        if (fail_after < done + n) {
            const size_t part = static_cast<size_t>(fail_after - done);
            if (fread(chunk.get(), 1, part, src) == part)
                fwrite(chunk.get(), 1, part, dst);
            errno = ENOSPC; // the failure a test asked for
            return false;
        }
        if (fread(chunk.get(), 1, n, src) != n || fwrite(chunk.get(), 1, n, dst) != n)
            return false;
        crc = Crc(crc, chunk.get(), n);
        done += n;
    }
    return true;
}

} // namespace

void rewrite_journal::SetCopyFailureForTesting(uint64_t bytes)
{
    copy_failure_after = bytes;
}

void rewrite_journal::SetRestoreFailureForTesting(uint64_t bytes)
{
    restore_failure_after = bytes;
}

bool rewrite_journal::Write(FILE *copy, FILE *source, uint64_t size)
{
    // A reused copy is emptied first; its preparing header tells a copy cut off
    // from here on apart from a complete one.
    Header header;
    header.old_size = size;
    if (!platform::SetFileLength(copy, 0) || !WriteHeader(copy, header) || fseeko(source, 0, SEEK_SET) != 0)
        return false;
    uint32_t crc = Crc(0, nullptr, 0);
    const uint64_t fail_after = copy_failure_after;
    copy_failure_after = UINT64_MAX;
    const bool ok = CopyChunks(source, copy, size, crc, fail_after,
                               file_write::StopIsAskedForTesting(file_write::RewriteStop::copy_midway));
    if (!ok)
        return false;
    header.state = kLive;
    header.content_crc = crc;
    return WriteHeader(copy, header) && platform::FlushToDisk(copy);
}

rewrite_journal::State rewrite_journal::Inspect(FILE *copy, uint64_t &old_size)
{
    if (fseeko(copy, 0, SEEK_END) != 0)
        return State::foreign;
    const off_t end = ftello(copy);
    uint8_t bytes[kHeaderSize] = {};
    const size_t have = end < 0 ? 0 : end < static_cast<off_t>(kHeaderSize) ? static_cast<size_t>(end) : kHeaderSize;
    if (end < 0 || fseeko(copy, 0, SEEK_SET) != 0 || fread(bytes, 1, have, copy) != have)
        return State::foreign;
    const size_t magic_part = have < sizeof(kMagic) ? have : sizeof(kMagic);
    if (memcmp(bytes, kMagic, magic_part) != 0)
        return State::foreign;
    // Shorter than a header: made by us and cut off at once.
    if (have < kHeaderSize)
        return State::torn;
    if (Get32(bytes + 12) != kVersion)
        return State::foreign;
    if (Get32(bytes + 32) != Crc(0, bytes, 32))
        return State::torn;
    const uint32_t state = Get32(bytes + 16);
    if (state == kSpent)
        return State::spent;
    const uint64_t size = static_cast<uint64_t>(Get32(bytes + 24)) | static_cast<uint64_t>(Get32(bytes + 28)) << 32;
    if (state != kLive || static_cast<uint64_t>(end) - kHeaderSize != size)
        return State::torn;

    std::unique_ptr<uint8_t[]> chunk = NewChunk();
    if (!chunk)
        return State::foreign; // cannot tell: leave it for another run
    uint32_t crc = Crc(0, nullptr, 0);
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(size - done < kChunk ? size - done : kChunk);
        if (fread(chunk.get(), 1, n, copy) != n)
            return State::foreign;
        crc = Crc(crc, chunk.get(), n);
        done += n;
    }
    if (crc != Get32(bytes + 20))
        return State::torn;
    old_size = size;
    return State::live;
}

bool rewrite_journal::Restore(FILE *copy, FILE *target, uint64_t old_size)
{
    uint32_t crc = 0;
    const uint64_t fail_after = restore_failure_after;
    restore_failure_after = UINT64_MAX;
    return fseeko(copy, static_cast<off_t>(kHeaderSize), SEEK_SET) == 0 && fseeko(target, 0, SEEK_SET) == 0 &&
           CopyChunks(copy, target, old_size, crc, fail_after, false) && platform::SetFileLength(target, old_size) &&
           platform::FlushToDisk(target);
}

bool rewrite_journal::MarkSpent(FILE *copy)
{
    Header header;
    header.state = kSpent;
    return WriteHeader(copy, header) && platform::FlushToDisk(copy);
}
