#include "RewriteJournal.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

#include "FileOverwrite.h"
#include "sha1.h"

namespace {

// Header, little-endian:
//   0  magic (12 bytes)   12 version   16 state   20 piece size
//   24 old length (8)     32 new length (8)
//   40 volume (8)         48 file index (8)        56 count of pieces (8)
//   64 crc32 of the old content                    68 birth time (8), then zeros up to
//   124 crc32 of bytes 0 to 123 and of the table
// then the table: for each piece an 8-byte hash of the old content there and
// one of the new (zero where that content ends before the piece), then the
// old content. Pieces end at each multiple of the piece size and at both
// lengths, so that a file of either length is made of whole pieces.
// Version 2 had no birth time and, on POSIX, the device number as the volume.
// Version 1 had a 64-byte header (old length at 24, its crc at 32) and no table.
constexpr char kMagic[12] = {'B', 'R', 'I', 'S', 'V', 'E', 'L', '-', 'U', 'N', 'D', 'O'};
constexpr uint32_t kVersion = 3;
constexpr uint32_t kDeviceVersion = 2;
constexpr uint32_t kOldVersion = 1;
constexpr size_t kHeaderSize = 128;
constexpr size_t kOldHeaderSize = 64;
constexpr size_t kEntrySize = 16;
constexpr uint32_t kPreparing = 0;
constexpr uint32_t kLive = 1;
constexpr uint32_t kSpent = 2;
// A kill or a power cut tears a write at a page of the file (4 KiB or a multiple).
constexpr uint64_t kPiece = 4096;
constexpr size_t kChunk = 0x100000;

uint64_t copy_failure_after = UINT64_MAX;
void (*checked_hook)() = nullptr;
uint64_t restore_failure_after = UINT64_MAX;

void Put32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t *at, uint64_t value)
{
    Put32(at, static_cast<uint32_t>(value));
    Put32(at + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t Get32(const uint8_t *at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint64_t Get64(const uint8_t *at)
{
    return static_cast<uint64_t>(Get32(at)) | static_cast<uint64_t>(Get32(at + 4)) << 32;
}

uint32_t Crc(uint32_t crc, const uint8_t *data, size_t size)
{
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

std::unique_ptr<uint8_t[]> NewChunk()
{
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunk]);
    if (!chunk)
        errno = ENOMEM;
    return chunk;
}

// Where each piece ends, for contents of these two lengths.
std::vector<uint64_t> PieceEnds(uint64_t old_size, uint64_t new_size)
{
    const uint64_t longest = old_size > new_size ? old_size : new_size;
    const uint64_t shortest = old_size < new_size ? old_size : new_size;
    std::vector<uint64_t> ends;
    for (uint64_t at = 0; at < longest;) {
        uint64_t next = (at / kPiece + 1) * kPiece;
        if (at < shortest && shortest < next)
            next = shortest;
        if (next > longest)
            next = longest;
        ends.push_back(next);
        at = next;
    }
    return ends;
}

// Hashes a stream of bytes piece by piece.
class PieceHasher
{
public:
    PieceHasher(const std::vector<uint64_t> &ends, uint64_t size, std::vector<uint64_t> &hashes)
        : ends_(ends), size_(size), hashes_(hashes)
    {
        __SHA1_Init(&context_);
    }
    void Feed(const uint8_t *data, size_t size)
    {
        while (size > 0 && piece_ < ends_.size() && ends_[piece_] <= size_) {
            const size_t take = static_cast<size_t>(ends_[piece_] - at_ < size ? ends_[piece_] - at_ : size);
            __SHA1_Update(&context_, data, static_cast<uint32_t>(take));
            data += take;
            size -= take;
            at_ += take;
            if (at_ == ends_[piece_]) {
                uint8_t digest[20];
                __SHA1_Final(&context_, digest);
                hashes_.push_back(Get64(digest));
                __SHA1_Init(&context_);
                piece_++;
            }
        }
    }

private:
    const std::vector<uint64_t> &ends_;
    uint64_t size_;
    std::vector<uint64_t> &hashes_;
    sha1_context context_;
    size_t piece_ = 0;
    uint64_t at_ = 0;
};

struct Fixed
{
    uint32_t state = kPreparing;
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    platform::LastingFileIdentity identity;
    uint64_t count = 0;
    uint32_t content_crc = 0;
};

void Encode(const Fixed &fixed, uint8_t *bytes)
{
    memset(bytes, 0, kHeaderSize);
    memcpy(bytes, kMagic, sizeof(kMagic));
    Put32(bytes + 12, kVersion);
    Put32(bytes + 16, fixed.state);
    Put32(bytes + 20, static_cast<uint32_t>(kPiece));
    Put64(bytes + 24, fixed.old_size);
    Put64(bytes + 32, fixed.new_size);
    Put64(bytes + 40, fixed.identity.volume);
    Put64(bytes + 48, fixed.identity.index);
    Put64(bytes + 56, fixed.count);
    Put32(bytes + 64, fixed.content_crc);
    Put64(bytes + 68, fixed.identity.birth);
}

std::vector<uint8_t> EncodeTable(const std::vector<uint64_t> &old_hashes, const std::vector<uint64_t> &new_hashes,
                                 size_t count)
{
    std::vector<uint8_t> table(count * kEntrySize, 0);
    for (size_t i = 0; i < count; i++) {
        if (i < old_hashes.size())
            Put64(&table[i * kEntrySize], old_hashes[i]);
        if (i < new_hashes.size())
            Put64(&table[i * kEntrySize + 8], new_hashes[i]);
    }
    return table;
}

uint32_t HeaderCrc(const uint8_t *bytes, const std::vector<uint8_t> &table)
{
    return Crc(Crc(0, bytes, kHeaderSize - 4), table.data(), table.size());
}

bool WriteHeader(FILE *copy, const Fixed &fixed, const std::vector<uint8_t> &table)
{
    uint8_t bytes[kHeaderSize];
    Encode(fixed, bytes);
    Put32(bytes + kHeaderSize - 4, HeaderCrc(bytes, table));
    return fseeko(copy, 0, SEEK_SET) == 0 && fwrite(bytes, 1, kHeaderSize, copy) == kHeaderSize &&
           (table.empty() || fwrite(table.data(), 1, table.size(), copy) == table.size()) && fflush(copy) == 0;
}

// Copies size bytes from src's position to dst's, adding them to crc and to
// hasher. A test may have it fail after fail_after bytes, or stop the process midway.
bool CopyChunks(FILE *src, FILE *dst, uint64_t size, uint32_t &crc, PieceHasher *hasher, uint64_t fail_after,
                bool stop_midway)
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
        if (fread(chunk.get(), 1, n, src) != n) {
            if (!ferror(src))
                errno = EIO; // the file got shorter meanwhile
            return false;
        }
        if (fwrite(chunk.get(), 1, n, dst) != n)
            return false;
        crc = Crc(crc, chunk.get(), n);
        if (hasher)
            hasher->Feed(chunk.get(), n);
        done += n;
    }
    return true;
}

// A copy made by the build before this one: recognised, so that it is never
// taken for another program's file nor applied without a check.
rewrite_journal::State InspectOldFormat(FILE *copy, const uint8_t *bytes, uint64_t end)
{
    if (Get32(bytes + 32) != Crc(0, bytes, 32))
        return rewrite_journal::State::torn;
    const uint32_t state = Get32(bytes + 16);
    if (state == kSpent)
        return rewrite_journal::State::spent;
    const uint64_t size = Get64(bytes + 24);
    if (state != kLive || end - kOldHeaderSize != size)
        return rewrite_journal::State::torn;
    std::unique_ptr<uint8_t[]> chunk = NewChunk();
    if (!chunk || fseeko(copy, static_cast<off_t>(kOldHeaderSize), SEEK_SET) != 0)
        return rewrite_journal::State::foreign; // cannot tell: leave it
    uint32_t crc = Crc(0, nullptr, 0);
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(size - done < kChunk ? size - done : kChunk);
        if (fread(chunk.get(), 1, n, copy) != n)
            return rewrite_journal::State::foreign;
        crc = Crc(crc, chunk.get(), n);
        done += n;
    }
    return crc == Get32(bytes + 20) ? rewrite_journal::State::old_format : rewrite_journal::State::torn;
}

} // namespace

void rewrite_journal::SetCheckedHookForTesting(void (*hook)())
{
    checked_hook = hook;
}

void rewrite_journal::RunCheckedHookForTesting()
{
    if (checked_hook)
        checked_hook();
}

void rewrite_journal::SetCopyFailureForTesting(uint64_t bytes)
{
    copy_failure_after = bytes;
}

void rewrite_journal::SetRestoreFailureForTesting(uint64_t bytes)
{
    restore_failure_after = bytes;
}

bool rewrite_journal::Write(FILE *copy, FILE *source, uint64_t old_size, const platform::LastingFileIdentity &identity,
                            const void *new_content, uint64_t new_size, Copy &header)
{
    const std::vector<uint64_t> ends = PieceEnds(old_size, new_size);
    std::vector<uint64_t> old_hashes, new_hashes;
    PieceHasher(ends, new_size, new_hashes).Feed(static_cast<const uint8_t *>(new_content), static_cast<size_t>(new_size));

    // A reused copy is emptied first; its preparing header tells a copy cut off
    // from here on apart from a complete one.
    Fixed fixed;
    fixed.old_size = old_size;
    fixed.new_size = new_size;
    fixed.identity = identity;
    std::vector<uint8_t> table(ends.size() * kEntrySize, 0);
    file_write::StopHereIfAskedForTesting(file_write::RewriteStop::copy_created);
    if (!platform::SetFileLength(copy, 0) || !WriteHeader(copy, fixed, {}) ||
        fwrite(table.data(), 1, table.size(), copy) != table.size() || fseeko(source, 0, SEEK_SET) != 0)
        return false;
    uint32_t crc = Crc(0, nullptr, 0);
    const uint64_t fail_after = copy_failure_after;
    copy_failure_after = UINT64_MAX;
    PieceHasher old_hasher(ends, old_size, old_hashes);
    if (!CopyChunks(source, copy, old_size, crc, &old_hasher, fail_after,
                    file_write::StopIsAskedForTesting(file_write::RewriteStop::copy_midway)))
        return false;
    fixed.state = kLive;
    fixed.count = ends.size();
    fixed.content_crc = crc;
    if (!WriteHeader(copy, fixed, EncodeTable(old_hashes, new_hashes, ends.size())) || !platform::FlushToDisk(copy))
        return false;
    header.old_size = old_size;
    header.new_size = new_size;
    header.identity = identity;
    header.index_only = false;
    header.content_offset = kHeaderSize + table.size();
    header.old_hashes = old_hashes;
    header.new_hashes = new_hashes;
    return true;
}

rewrite_journal::State rewrite_journal::Inspect(FILE *copy, Copy &header)
{
    if (fseeko(copy, 0, SEEK_END) != 0)
        return State::foreign;
    const off_t end_at = ftello(copy);
    if (end_at < 0)
        return State::foreign;
    const uint64_t end = static_cast<uint64_t>(end_at);
    uint8_t bytes[kHeaderSize] = {};
    const size_t have = end < kHeaderSize ? static_cast<size_t>(end) : kHeaderSize;
    if (fseeko(copy, 0, SEEK_SET) != 0 || fread(bytes, 1, have, copy) != have)
        return State::foreign;
    // Without a whole header of ours nothing tells what it is: it stays.
    if (have < kOldHeaderSize || memcmp(bytes, kMagic, sizeof(kMagic)) != 0)
        return State::foreign;
    const uint32_t version = Get32(bytes + 12);
    if (version == kOldVersion)
        return InspectOldFormat(copy, bytes, end);
    if ((version != kVersion && version != kDeviceVersion) || have < kHeaderSize)
        return State::foreign;

    Fixed fixed;
    fixed.state = Get32(bytes + 16);
    fixed.old_size = Get64(bytes + 24);
    fixed.new_size = Get64(bytes + 32);
    fixed.count = Get64(bytes + 56);
    const uint64_t room = end - kHeaderSize;
    // Every whole piece of either length has its entry: lengths that would need
    // more than the table holds are damage, and are never walked piece by piece.
    if (Get32(bytes + 20) != kPiece || fixed.count > room / kEntrySize || fixed.old_size / kPiece > fixed.count ||
        fixed.new_size / kPiece > fixed.count)
        return State::torn;
    std::vector<uint8_t> table(static_cast<size_t>(fixed.count * kEntrySize));
    if (!table.empty() && fread(table.data(), 1, table.size(), copy) != table.size())
        return State::foreign;
    if (Get32(bytes + kHeaderSize - 4) != HeaderCrc(bytes, table))
        return State::torn;
    if (fixed.state == kSpent)
        return State::spent;
    if (fixed.state != kLive)
        return State::torn;
    const uint64_t content_offset = kHeaderSize + table.size();
    const std::vector<uint64_t> ends = PieceEnds(fixed.old_size, fixed.new_size);
    if (fixed.count != ends.size() || end - content_offset != fixed.old_size)
        return State::torn;

    std::unique_ptr<uint8_t[]> chunk = NewChunk();
    if (!chunk)
        return State::foreign; // cannot tell: leave it for another run
    uint32_t crc = Crc(0, nullptr, 0);
    for (uint64_t done = 0; done < fixed.old_size;) {
        const size_t n = static_cast<size_t>(fixed.old_size - done < kChunk ? fixed.old_size - done : kChunk);
        if (fread(chunk.get(), 1, n, copy) != n)
            return State::foreign;
        crc = Crc(crc, chunk.get(), n);
        done += n;
    }
    if (crc != Get32(bytes + 64))
        return State::torn;

    header.old_size = fixed.old_size;
    header.new_size = fixed.new_size;
    header.index_only = version == kDeviceVersion;
    header.identity.volume = header.index_only ? 0 : Get64(bytes + 40);
    header.identity.index = Get64(bytes + 48);
    header.identity.birth = header.index_only ? 0 : Get64(bytes + 68);
    header.content_offset = content_offset;
    header.old_hashes.clear();
    header.new_hashes.clear();
    for (size_t i = 0; i < ends.size(); i++) {
        header.old_hashes.push_back(Get64(&table[i * kEntrySize]));
        header.new_hashes.push_back(Get64(&table[i * kEntrySize + 8]));
    }
    return State::live;
}

bool rewrite_journal::Compare(const Copy &header, FILE *target, const platform::LastingFileIdentity &identity,
                              Match &match)
{
    match = Match::other;
    // A birth time that one side does not know (another driver for the same
    // file system) tells nothing; the pieces still guard.
    const bool same_file =
        identity.index == header.identity.index &&
        (header.index_only ||
         (identity.volume == header.identity.volume &&
          (identity.birth == 0 || header.identity.birth == 0 || identity.birth == header.identity.birth)));
    if (!same_file)
        return true;
    if (fseeko(target, 0, SEEK_END) != 0)
        return false;
    const off_t end_at = ftello(target);
    if (end_at < 0)
        return false;
    // The rewrite only ever gives the file one of the two lengths.
    const uint64_t size = static_cast<uint64_t>(end_at);
    if (size != header.old_size && size != header.new_size)
        return true;
    if (fseeko(target, 0, SEEK_SET) != 0)
        return false;

    const std::vector<uint64_t> ends = PieceEnds(header.old_size, header.new_size);
    if (ends.size() != header.old_hashes.size() || ends.size() != header.new_hashes.size())
        return true;
    std::vector<uint8_t> piece(static_cast<size_t>(kPiece));
    bool all_new = size == header.new_size;
    uint64_t start = 0;
    for (size_t i = 0; i < ends.size() && ends[i] <= size; start = ends[i], i++) {
        const size_t n = static_cast<size_t>(ends[i] - start);
        if (fread(piece.data(), 1, n, target) != n) {
            if (!ferror(target))
                errno = EIO;
            return false;
        }
        uint8_t digest[20];
        sha1_context context;
        __SHA1_Init(&context);
        __SHA1_Update(&context, piece.data(), static_cast<uint32_t>(n));
        __SHA1_Final(&context, digest);
        const uint64_t hash = Get64(digest);
        const bool is_new = ends[i] <= header.new_size && hash == header.new_hashes[i];
        const bool is_old = ends[i] <= header.old_size && hash == header.old_hashes[i];
        // Room the rewrite reserved past the old end and did not reach yet.
        bool is_reserved = start >= header.old_size;
        for (size_t k = 0; k < n && is_reserved; k++)
            is_reserved = piece[k] == 0;
        if (!is_new && !is_old && !is_reserved)
            return true;
        all_new = all_new && is_new;
    }
    match = all_new ? Match::finished : Match::ours;
    return true;
}

bool rewrite_journal::Restore(FILE *copy, const Copy &header, FILE *target)
{
    uint32_t crc = 0;
    const uint64_t fail_after = restore_failure_after;
    restore_failure_after = UINT64_MAX;
    return fseeko(copy, static_cast<off_t>(header.content_offset), SEEK_SET) == 0 &&
           fseeko(target, 0, SEEK_SET) == 0 &&
           CopyChunks(copy, target, header.old_size, crc, nullptr, fail_after, false) &&
           platform::SetFileLength(target, header.old_size) && platform::FlushToDisk(target);
}

bool rewrite_journal::MarkSpent(FILE *copy)
{
    Fixed fixed;
    fixed.state = kSpent;
    return WriteHeader(copy, fixed, {}) && platform::FlushToDisk(copy);
}
