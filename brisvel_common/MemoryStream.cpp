#include "MemoryStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "FileHandle.h"
#include "FixedMemoryStream.h"
#include "SeekTarget.h"
#include "UtilsFile.h"
#include "check.h"
#include "debug.h"

namespace {

// Memory grows linearly by this step (or straight to a larger request).
constexpr uint64_t kGrowthStep = 0x1000000;

const char kLoadFromFileSignature[] = "virtual bool MemoryStream::LoadFromFile(const string&, bool)";

// The capacity that growing to `size` gives: one step more than now, or the
// size itself when that is larger.
uint64_t GrownCapacity(uint64_t capacity, uint64_t size)
{
    uint64_t grown = capacity + kGrowthStep;
    if (grown < capacity || grown < size)
        grown = size;
    return grown;
}

// True when p points into [mem, mem + mem_size).
bool PointsInto(const uint8_t *p, const uint8_t *mem, uint64_t mem_size)
{
    if (mem == nullptr || p == nullptr)
        return false;
    const std::less<const uint8_t *> before;
    return !before(p, mem) && before(p, mem + mem_size);
}

} // namespace

MemoryStream::MemoryStream() : mem_buffer(nullptr), file_size(0), file_pos(0), capacity(0), zeroed_end(0)
{
    big_endian = false;
}

uint64_t MemoryStream::UnzeroedFrom() const
{
    return std::max(file_size, zeroed_end);
}

void MemoryStream::ZeroUpTo(uint64_t end)
{
    const uint64_t from = UnzeroedFrom();
    if (mem_buffer != nullptr && end > from && end <= capacity) {
        memset(mem_buffer + from, 0, static_cast<size_t>(end - from));
        zeroed_end = end;
    }
}

bool MemoryStream::OwnsMemory() const
{
    // The fixed stream, or a class derived from it, works over its caller's
    // memory.
    return dynamic_cast<const FixedMemoryStream *>(this) == nullptr;
}

MemoryStream::~MemoryStream()
{
    delete[] mem_buffer;
}

bool MemoryStream::Load(const uint8_t *buf, uint64_t size)
{
    // A buffer inside our own memory must survive the resize: it can only
    // be moved in place, and only while it ends inside the capacity.
    if (PointsInto(buf, mem_buffer, capacity)) {
        const uint64_t offset = static_cast<uint64_t>(buf - mem_buffer);
        if (size > capacity - offset)
            return false;
        ZeroUpTo(offset + size); // the bytes to move read as zero past the data
        if (size == 0)
            return Resize(0);
        if (!Resize(size))
            return false;
        memmove(mem_buffer, mem_buffer + offset, size);
        return true;
    }

    if (!Resize(size))
        return false;
    if (size != 0)
        memcpy(mem_buffer, buf, size);
    return true;
}

bool MemoryStream::LoadFromFile(const std::string &path, bool show_error)
{
    const uint64_t size = Utils::GetFileSize(path);
    if (size == UINT64_MAX) {
        if (show_error)
            DebugPrintf("%s: Cannot stat file \"%s\"\n", kLoadFromFileSignature, path.c_str());
        return false;
    }

    // A folder opens for reading on POSIX (not on Windows); it is no file.
    FileHandle file(Utils::DirExists(path) ? nullptr : fopen(path.c_str(), "rb"));
    if (!file) {
        if (show_error)
            DebugPrintf("%s: Cannot open file \"%s\".\n", kLoadFromFileSignature, path.c_str());
        return false;
    }

    if (size == 0)
        return Resize(0);

    // Read aside first so that a failed read leaves the old content.
    if (mem_buffer != nullptr && size <= capacity) {
        std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
        if (fread(data.get(), 1, size, file.get()) != size)
            return false;
        if (!Resize(size))
            return false;
        memcpy(mem_buffer, data.get(), size);
        return true;
    }

    // The stream has to grow anyway: read into the memory that Resize would
    // make (same capacity, zeros after the data once they are reached) and
    // take it once the read succeeded. Every old byte lies below the new
    // size and is overwritten.
    const uint64_t new_capacity = GrownCapacity(capacity, size);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[new_capacity]);
    if (fread(grown.get(), 1, size, file.get()) != size)
        return false;

    const uint64_t old_pos = file_pos;
    if (!Resize(0))
        return false;
    mem_buffer = grown.release();
    capacity = new_capacity;
    file_size = size;
    zeroed_end = size;
    file_pos = old_pos > size ? size : old_pos;
    return true;
}

uint8_t *MemoryStream::Save(uint64_t *psize)
{
    if (mem_buffer == nullptr || file_size == 0)
        return nullptr;

    uint8_t *copy = new uint8_t[file_size];
    memcpy(copy, mem_buffer, file_size);
    *psize = file_size;
    return copy;
}

bool MemoryStream::SaveToFile(const std::string &path, bool show_error, bool build_path)
{
    // Sizes without memory: the memory was handed out.
    if (mem_buffer == nullptr && file_size != 0)
        return false;
    return Utils::WriteFileBool(path, mem_buffer, file_size, show_error, build_path);
}

uint64_t MemoryStream::GetSize() const
{
    return file_size;
}

bool MemoryStream::Resize(uint64_t size)
{
    BRISVEL_CHECK(file_size <= capacity);

    if (size == 0) {
        delete[] mem_buffer;
        mem_buffer = nullptr;
        file_size = file_pos = capacity = zeroed_end = 0;
        return true;
    }

    if (mem_buffer != nullptr && size <= capacity) {
        ZeroUpTo(size);
        file_size = size;
        if (file_pos > size)
            file_pos = size;
        return true;
    }

    if (mem_buffer == nullptr)
        BRISVEL_CHECK(file_size == 0 && file_pos == 0 && capacity == 0);

    const uint64_t new_capacity = GrownCapacity(capacity, size);

    // Only what the new size covers is zeroed now; the rest when reached.
    uint8_t *new_buffer = new uint8_t[new_capacity];
    if (file_size != 0)
        memcpy(new_buffer, mem_buffer, file_size);
    memset(new_buffer + file_size, 0, size - file_size);
    delete[] mem_buffer;

    mem_buffer = new_buffer;
    capacity = new_capacity;
    file_size = size;
    zeroed_end = size;
    return true;
}

bool MemoryStream::HoldsFromPosition(uint64_t size) const
{
    // Without memory (handed out with GetMemory) there is nothing to read.
    if (mem_buffer == nullptr)
        return false;
    return size <= file_size && file_pos <= file_size - size;
}

bool MemoryStream::Read(void *buf, uint64_t size)
{
    if (!HoldsFromPosition(size))
        return false;

    // The destination may share our memory (a fixed stream over it copying in).
    if (size != 0)
        memmove(buf, mem_buffer + file_pos, size);
    file_pos += size;
    BRISVEL_CHECK(file_pos <= file_size);
    return true;
}

bool MemoryStream::Write(const void *buf, uint64_t size)
{
    if (size > UINT64_MAX - file_pos)
        return false;
    const uint64_t end = file_pos + size;

    // A source inside the memory the stream owns ends with it, growing or
    // not; a fixed stream's memory is its caller's, who may hold more after
    // it. Bytes of our own memory would be freed by a growth that moves it:
    // they are kept aside first.
    std::unique_ptr<uint8_t[]> own_bytes;
    const uint8_t *source = static_cast<const uint8_t *>(buf);
    if (size != 0 && PointsInto(source, mem_buffer, capacity)) {
        const uint64_t offset = static_cast<uint64_t>(source - mem_buffer);
        const bool runs_past = size > capacity - offset;
        if (runs_past && (end > capacity || OwnsMemory()))
            return false;
        ZeroUpTo(offset + std::min(size, capacity - offset)); // read as zero past the data
        if (end > capacity) {
            own_bytes.reset(new uint8_t[size]);
            memcpy(own_bytes.get(), buf, size);
            buf = own_bytes.get();
        }
    }

    if (mem_buffer == nullptr || end > file_size) {
        const uint64_t delta = (mem_buffer == nullptr) ? size : end - file_size;
        if (delta > static_cast<uint64_t>(INT64_MAX))
            return false;
        if (!Grow(static_cast<int64_t>(delta)))
            return false;
    }
    // Still without memory only after growing by nothing.
    if (mem_buffer == nullptr)
        return size == 0;

    // The source may overlap the target when it lies in our own memory.
    if (size != 0)
        memmove(mem_buffer + file_pos, buf, size);
    file_pos += size;
    BRISVEL_CHECK(file_pos <= file_size);
    return true;
}

bool MemoryStream::Seek(int64_t offset, int origin)
{
    uint64_t target;
    if (!FindSeekTarget(offset, origin, file_pos, file_size, target))
        return false;
    file_pos = target;
    return true;
}

uint64_t MemoryStream::Tell()
{
    return file_pos;
}

bool MemoryStream::Align(uint32_t alignment)
{
    if (alignment == 0)
        return true;

    const uint64_t remainder = file_pos % alignment;
    if (remainder == 0)
        return true;

    const uint64_t n = alignment - remainder;
    if (mem_buffer != nullptr && file_pos <= capacity && n <= capacity - file_pos) {
        // Bytes up to the position are set, so no unzeroed byte is passed over.
        memset(mem_buffer + file_pos, 0, n);
        file_pos += n;
        if (file_size < file_pos) {
            file_size = file_pos;
            zeroed_end = std::max(zeroed_end, file_size);
        }
        return true;
    }
    return Stream::Align(alignment);
}

uint8_t *MemoryStream::GetMemory(bool unlink)
{
    // Handed out whole: every byte must now hold what it reads as.
    ZeroUpTo(capacity);
    uint8_t *mem = mem_buffer;
    if (unlink && mem != nullptr) {
        mem_buffer = nullptr;
        Resize(0);
    }
    return mem;
}

void MemoryStream::SetMemory(uint8_t *mem, uint64_t size)
{
    // Taking our own memory again must not free it first; a fixed stream's
    // memory, the old and the new, stays its caller's.
    if (mem != mem_buffer && OwnsMemory())
        delete[] mem_buffer;
    mem_buffer = mem;
    file_size = capacity = zeroed_end = size;
    if (file_pos > size)
        file_pos = size;
}

bool MemoryStream::FastRead(uint8_t **pbuf, uint64_t size)
{
    if (!HoldsFromPosition(size))
        return false;

    *pbuf = mem_buffer + file_pos;
    file_pos += size;
    BRISVEL_CHECK(file_pos <= file_size);
    return true;
}
