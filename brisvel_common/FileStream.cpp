#include "FileStream.h"

#include <memory>

#include "SeekTarget.h"
#include "UtilsFile.h"
#include "UtilsFileLock.h"
#include "debug.h"
#include "platform.h"

namespace {

const char kLoadFromFileSignature[] = "virtual bool FileStream::LoadFromFile(const string&, bool)";
const char kSaveToFileSignature[] = "virtual bool FileStream::SaveToFile(const string&, bool, bool)";

// fseeko takes a signed offset.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

} // namespace

FileStream::FileStream(const std::string &mode)
    : handle(nullptr), open_mode(mode), file_size(0), file_pos(0), capacity(0), region_start(0), real_size(0)
{
    Reset();
}

FileStream::~FileStream()
{
    // Nobody is left to hear about a failed close here; callers that care
    // call Reset first.
    Reset();
}

bool FileStream::CloseHandle()
{
    if (handle == nullptr)
        return true;

    // Buffered writes reach the disk only here: a full disk shows up as a
    // failed flush or close. A flush that failed earlier (inside a seek) has
    // dropped its bytes and left only the error mark.
    bool ok = ferror(handle) == 0;
    if (fflush(handle) != 0)
        ok = false;
    if (fclose(handle) != 0)
        ok = false;
    handle = nullptr;
    handle_pos = kUnknownPosition;
    last_io = LastIo::None;
    return ok;
}

bool FileStream::Reset()
{
    big_endian = false;
    const bool closed = CloseHandle();
    file_size = file_pos = capacity = region_start = real_size = 0;
    return closed;
}

bool FileStream::LoadFromFile(const std::string &new_path, bool show_error)
{
    if (handle != nullptr && !CloseHandle())
        return false;

    // A folder opens for reading on POSIX (not on Windows) and reports a
    // length that is no file's: it is no file to open.
    FILE *file = nullptr;
    if (!Utils::DirExists(new_path)) {
        if (!open_mode.empty() && open_mode[0] == 'w')
            file = Utils::fopen_create_path(new_path, open_mode);
        else
            file = fopen(new_path.c_str(), open_mode.c_str());
    }

    off_t length = -1;
    if (file != nullptr) {
        // A file whose length cannot be taken (a pipe) is of no use as a stream.
        if (fseeko(file, 0, SEEK_END) == 0)
            length = ftello(file);
        if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) {
            fclose(file);
            file = nullptr;
        }
    }

    if (file == nullptr) {
        if (show_error)
            DebugPrintf("%s: Cannot open file \"%s\"\n", kLoadFromFileSignature, new_path.c_str());
        return false;
    }

    TakeHandle(file, new_path, static_cast<uint64_t>(length));
    return true;
}

bool FileStream::Reopen(const std::string &mode)
{
    if (handle == nullptr)
        return false;

    const bool closed = CloseHandle();
    open_mode = mode;
    if (!closed)
        return false;
    return LoadFromFile(path, false);
}

bool FileStream::AdoptNewFile(FILE *file, const std::string &new_path, bool show_error)
{
    if (handle != nullptr && !CloseHandle()) {
        if (file)
            fclose(file);
        return false;
    }
    if (file == nullptr) {
        if (show_error)
            DebugPrintf("%s: Cannot open file \"%s\"\n", kLoadFromFileSignature, new_path.c_str());
        return false;
    }
    TakeHandle(file, new_path, 0);
    return true;
}

void FileStream::TakeHandle(FILE *file, const std::string &new_path, uint64_t length)
{
    handle = file;
    handle_pos = 0;
    last_io = LastIo::None;
    real_size = capacity = file_size = length;
    region_start = file_pos = 0;
    path = new_path;
}

bool FileStream::SetRegion(uint64_t start, uint64_t size)
{
    if (size > real_size || start > real_size - size)
        return false;

    region_start = start;
    file_size = capacity = size;
    return Seek(0, 0);
}

bool FileStream::SeekAbsolute(uint64_t offset)
{
    if (offset == handle_pos)
        return true;
    if (offset > kMaxOffset || fseeko(handle, static_cast<off_t>(offset), SEEK_SET) != 0) {
        handle_pos = kUnknownPosition;
        return false;
    }
    handle_pos = offset;
    last_io = LastIo::None;
    return true;
}

bool FileStream::PositionFor(uint64_t offset, LastIo next)
{
    // The runtime wants a positioning call between a write and a read on a
    // file open for update; one that lands where we are is enough.
    if (last_io != LastIo::None && last_io != next)
        handle_pos = kUnknownPosition;
    if (!SeekAbsolute(offset))
        return false;
    last_io = next;
    return true;
}

bool FileStream::Seek(int64_t offset, int origin)
{
    uint64_t target;
    if (!FindSeekTarget(offset, origin, file_pos, file_size, target))
        return false;
    if (handle == nullptr)
        return false;
    if (!SeekAbsolute(region_start + target))
        return false;
    file_pos = target;
    return true;
}

uint64_t FileStream::Tell()
{
    return file_pos;
}

uint64_t FileStream::GetSize() const
{
    return file_size;
}

bool FileStream::Resize(uint64_t size)
{
    if (size > capacity)
        return false;
    file_size = size;
    if (file_pos > size)
        file_pos = size;
    return true;
}

bool FileStream::BeginTransfer(uint64_t size, LastIo next)
{
    if (handle == nullptr)
        return false;
    if (size > UINT64_MAX - file_pos)
        return false;
    return PositionFor(region_start + file_pos, next);
}

bool FileStream::EndTransfer(bool complete, uint64_t size)
{
    if (!complete) {
        // Back to where the transfer began, with the end-of-file and error
        // marks cleared, so the stream stays usable.
        clearerr(handle);
        handle_pos = kUnknownPosition;
        SeekAbsolute(region_start + file_pos);
        return false;
    }
    file_pos += size;
    handle_pos += size;
    return true;
}

bool FileStream::Read(void *buf, uint64_t size)
{
    if (!BeginTransfer(size, LastIo::Read))
        return false;
    return EndTransfer(fread(buf, 1, size, handle) == size, size);
}

bool FileStream::Write(const void *buf, uint64_t size)
{
    if (!BeginTransfer(size, LastIo::Write))
        return false;
    if (!EndTransfer(fwrite(buf, 1, size, handle) == size, size))
        return false;
    if (file_pos > file_size) {
        file_size = file_pos;
        if (capacity < file_pos)
            capacity = file_pos;
    }
    return true;
}

template <class ReadAll>
bool FileStream::ReadFromRegionStart(ReadAll read_all)
{
    const uint64_t saved_pos = file_pos;
    bool ok = PositionFor(region_start, LastIo::Read);
    if (ok) {
        ok = read_all();
        clearerr(handle);
        handle_pos = kUnknownPosition;
    }
    // Back where the caller was, even past the logical size.
    SeekAbsolute(region_start + saved_pos);
    return ok;
}

uint8_t *FileStream::Save(uint64_t *psize)
{
    if (file_size == 0 || handle == nullptr)
        return nullptr;

    std::unique_ptr<uint8_t[]> data(new uint8_t[file_size]);
    if (!ReadFromRegionStart([&] { return fread(data.get(), 1, file_size, handle) == file_size; }))
        return nullptr;
    *psize = file_size;
    return data.release();
}

bool FileStream::SaveToFile(const std::string &dest_path, bool show_error, bool build_path)
{
    if (handle == nullptr)
        return false;

    // Opening our own file for writing would empty it before the copy reads it.
    FILE *dest = nullptr;
    if (!platform::IsSameFile(path, dest_path))
        dest = build_path ? Utils::fopen_create_path(dest_path, "wb") : fopen(dest_path.c_str(), "wb");
    if (dest == nullptr) {
        if (show_error)
            DebugPrintf("%s: Cannot open/create file \"%s\"\n", kSaveToFileSignature, dest_path.c_str());
        return false;
    }

    bool ok = ReadFromRegionStart([&] { return Utils::DoCopyFile(handle, dest, file_size); });
    // What the copy wrote is on disk only once the close succeeds.
    if (fclose(dest) != 0)
        ok = false;
    return ok;
}

bool FileStream::Flush(bool to_disk)
{
    if (handle == nullptr || ferror(handle))
        return false;
    return to_disk ? platform::FlushToDisk(handle) : fflush(handle) == 0;
}

bool FileStream::Truncate(uint64_t size)
{
    if (handle == nullptr || region_start != 0 || size > file_size)
        return false;
    const bool cut = platform::TruncateFile(handle, size);
    handle_pos = kUnknownPosition;
    last_io = LastIo::None;
    if (!cut)
        return false;
    // What a failed flush lost lay past the cut: nothing is missing any more.
    clearerr(handle);
    real_size = capacity = file_size = size;
    if (file_pos > size)
        file_pos = size;
    return true;
}

bool FileStream::IsFileHeldBy(const Utils::FileLock &lock) const
{
    return lock.IsOnOpenFile(handle);
}
