// Byte stream over a file through the runtime's buffered file streams. It can
// be narrowed to a region of the file, and reopened in another mode. The
// runtime's file position is kept at region_start + file_pos.
#ifndef BRISVEL_FILE_STREAM_H
#define BRISVEL_FILE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "Stream.h"

namespace Utils {
class FileLock;
}

class FileStream : public Stream
{
public:
    // mode: the runtime's open mode ("rb", "r+b", "wb"); a mode beginning
    // with 'w' creates the missing parent folders when a path is opened.
    explicit FileStream(const std::string &mode);
    virtual ~FileStream();

    bool LoadFromFile(const std::string &path, bool show_error = false) override;
    uint8_t *Save(uint64_t *psize) override;
    bool SaveToFile(const std::string &path, bool show_error = true, bool build_path = false) override;

    uint64_t GetSize() const override;
    // Only down to a size within the capacity; the file on disk is neither
    // cut nor extended.
    bool Resize(uint64_t size) override;
    // Not limited by the logical size: a read past the region's end succeeds
    // when the file holds the bytes.
    bool Read(void *buf, uint64_t size) override;
    bool Write(const void *buf, uint64_t size) override;
    bool Seek(int64_t offset, int origin) override;
    uint64_t Tell() override;

    // Closes the file and opens the same path again in another mode.
    virtual bool Reopen(const std::string &mode);

    // Takes over a file opened elsewhere for writing, new or just emptied, as
    // LoadFromFile would leave it; the stream closes it. A null file fails
    // with LoadFromFile's message when show_error is set.
    bool AdoptNewFile(FILE *file, const std::string &path, bool show_error);

    // Closes the file and clears the sizes. False when a file opened for
    // writing could not be flushed or closed (a full disk, for instance):
    // written data may be lost.
    bool Reset();
    bool SetRegion(uint64_t start, uint64_t size);

    // True when the file open now is the one the lock holds, whatever its
    // name leads to meanwhile.
    bool IsFileHeldBy(const Utils::FileLock &lock) const;

protected:
    FILE *handle;
    std::string open_mode;
    uint64_t file_size;
    uint64_t file_pos;
    uint64_t capacity;
    uint64_t region_start;
    uint64_t real_size;
    std::string path;

private:
    enum class LastIo
    {
        None,
        Read,
        Write,
    };

    static constexpr uint64_t kUnknownPosition = UINT64_MAX;

    bool CloseHandle();
    // A freshly opened file becomes the stream's, positioned at its start.
    void TakeHandle(FILE *file, const std::string &new_path, uint64_t length);
    // Moves the runtime's position to an absolute offset, skipping the
    // call when it is there already.
    bool SeekAbsolute(uint64_t offset);
    // Same, before a transfer in the given direction.
    bool PositionFor(uint64_t offset, LastIo next);
    // Checks and positions a transfer of size bytes at the stream position.
    bool BeginTransfer(uint64_t size, LastIo next);
    // Counts a complete transfer; after a short one, puts the runtime back
    // where it began and returns false.
    bool EndTransfer(bool complete, uint64_t size);
    // Runs read_all (which reads the whole region) with the runtime at the
    // region's start, then returns to the stream position.
    template <class ReadAll>
    bool ReadFromRegionStart(ReadAll read_all);

    // Where the runtime's position is, absolute in the file (or unknown),
    // and the direction of the last transfer: lets Seek skip a needless
    // fseek and still give the runtime its positioning call between a read
    // and a write.
    uint64_t handle_pos = kUnknownPosition;
    LastIo last_io = LastIo::None;

public:
    // Hands what is buffered to the system, and with to_disk has the system
    // put the file's data on disk. False when that fails or when an earlier
    // flush (inside a seek) failed and lost buffered bytes.
    bool Flush(bool to_disk);
    // Cuts the file back to size bytes (at most the current size; only for
    // a stream not narrowed to a region), dropping whatever is buffered
    // past it.
    bool Truncate(uint64_t size);
};

#endif
