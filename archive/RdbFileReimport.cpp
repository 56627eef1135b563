// Reimport: choosing the write container, appending replacement data records
// to it, serialising the index (RdbFile::Save) and checking that the index on
// disk is still the one loaded.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "FileStream.h"
#include "FixedMemoryStream.h"
#include "RdbFile.h"
#include "RdbFormat.h"
#include "UtilsFile.h"
#include "UtilsZlib.h"
#include "debug.h"

using namespace rdb_format;

namespace {

constexpr uint64_t kRawPiece = 0x1000000;
constexpr uint64_t kCompressedPiece = 0x4000;
constexpr uint64_t kCompressedRoom = 0x8000;
constexpr uint64_t kRecordAlignment = 16;
// Every chunk takes its length word and at least a zlib stream's header and
// check value.
constexpr uint64_t kMinChunkBytes = 4 + 6;

uint8_t *NewBytes(uint64_t size)
{
    if (size > SIZE_MAX)
        return nullptr;
    return new (std::nothrow) uint8_t[size ? static_cast<size_t>(size) : 1];
}

// Address numbers are written in hex, the base the loader reads them in, so
// that a saved index always loads back onto the same containers.
std::string MakeAddress(uint64_t offset, uint32_t record_size, int32_t bin_index, int32_t bin_subindex)
{
    char text[64];
    int n = snprintf(text, sizeof(text), "%llx@%x", static_cast<unsigned long long>(offset), record_size);
    std::string address(text, static_cast<size_t>(n));
    if (bin_index != -1) {
        n = snprintf(text, sizeof(text), "#%x", static_cast<uint32_t>(bin_index));
        address.append(text, static_cast<size_t>(n));
    }
    if (bin_subindex != -1) {
        n = snprintf(text, sizeof(text), "&%x", static_cast<uint32_t>(bin_subindex));
        address.append(text, static_cast<size_t>(n));
    }
    return address;
}

// Cuts the write container back to where a record began unless the record is
// kept: a refused reimport leaves nothing behind, not even alignment bytes.
class RecordRollback
{
public:
    RecordRollback(FileStream *bin, uint64_t size) : bin_(bin), size_(size) {}
    ~RecordRollback()
    {
        if (bin_ != nullptr)
            bin_->Truncate(size_);
    }
    RecordRollback(const RecordRollback &) = delete;
    RecordRollback &operator=(const RecordRollback &) = delete;
    void Keep() { bin_ = nullptr; }

private:
    FileStream *bin_;
    uint64_t size_;
};

} // namespace

bool RdbFile::SetWriteBin(const std::string &path, int bin_index, int bin_subindex)
{
    const std::string suffix = MakeBinSuffix(bin_index, bin_subindex);
    auto bin = bins.find(suffix);
    const bool loaded = bin != bins.end();

    // Opened before the stream in use is closed: when the file at the name
    // cannot be opened for writing, the loaded stream keeps serving
    // extraction of what it holds.
    std::unique_ptr<FileStream> opened(new FileStream("r+b"));
    if (!opened->LoadFromFile(path, !loaded)) {
        write_bin = nullptr;
        return false;
    }
    if (loaded) {
        // The index already names this container: the loaded stream serves
        // both, reopened for writing. Should the file at the name go in
        // between, the one just opened takes its place.
        if (!bin->second->Reopen("r+b")) {
            delete bin->second;
            bin->second = opened.release();
        }
        write_bin = bin->second;
    } else {
        write_bin = opened.release();
        bins[suffix] = write_bin;
    }
    write_bin_index = bin_index;
    write_bin_subindex = bin_subindex;
    return true;
}

bool RdbFile::IsWriteBinHeldBy(const Utils::FileLock &lock) const
{
    return write_bin != nullptr && write_bin->IsFileHeldBy(lock);
}

bool RdbFile::AppendRaw(Stream *input, uint64_t size, uint32_t *stored_size)
{
    std::unique_ptr<uint8_t[]> piece(NewBytes(std::min(size, kRawPiece)));
    if (!piece)
        return false;
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min(left, kRawPiece);
        if (!input->Read(piece.get(), n) || !write_bin->Write(piece.get(), n))
            return false;
        left -= n;
    }
    *stored_size = static_cast<uint32_t>(size);
    return true;
}

bool RdbFile::AppendChunks(Stream *input, uint64_t size, uint32_t *stored_size, uint64_t size_limit)
{
    std::unique_ptr<uint8_t[]> piece(NewBytes(kCompressedPiece));
    // The chunk's length word goes in front of its compressed bytes so that
    // each chunk is one write.
    std::unique_ptr<uint8_t[]> chunk(NewBytes(4 + kCompressedRoom));
    if (!piece || !chunk)
        return false;

    uint64_t stored = 0;
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min(left, kCompressedPiece);
        if (!input->Read(piece.get(), n))
            return false;
        uLongf compressed_size = kCompressedRoom;
        if (!Utils::CompressZlib(chunk.get() + 4, &compressed_size, piece.get(), n))
            return false;
        stored += 4 + compressed_size;
        // payload_size and record_size are 32-bit: a run that outgrows them
        // cannot be described by the record.
        if (stored > size_limit)
            return false;
        PutU32(chunk.get(), write_bin->val32(static_cast<uint32_t>(compressed_size)));
        if (!write_bin->Write(chunk.get(), 4 + compressed_size))
            return false;
        left -= n;
    }

    stored += 4;
    if (stored > size_limit)
        return false;
    uint8_t end_mark[4];
    PutU32(end_mark, write_bin->val32(0));
    if (!write_bin->Write(end_mark, sizeof(end_mark)))
        return false;
    *stored_size = static_cast<uint32_t>(stored);
    return true;
}

bool RdbFile::AppendRecord(uint8_t *header, const uint8_t *extra, uint64_t extra_size, Stream *input,
                           uint64_t input_size, bool compressed, uint64_t *record_offset, uint32_t *record_size)
{
    // Room left for the stored data in a 32-bit record_size. Input that can
    // never fit is refused before anything is written.
    const uint64_t size_limit = UINT32_MAX - kRecordHeaderSize - extra_size;
    if (!compressed && input_size > size_limit)
        return false;
    if (compressed) {
        const uint64_t chunks = input_size / kCompressedPiece + (input_size % kCompressedPiece != 0 ? 1 : 0);
        if (size_limit < 4 || chunks > (size_limit - 4) / kMinChunkBytes)
            return false;
    }

    if (!write_bin->Seek(0, 2))
        return false;
    RecordRollback rollback(write_bin, write_bin->GetSize());
    const uint64_t misalignment = write_bin->GetSize() % kRecordAlignment;
    if (misalignment != 0) {
        const uint8_t zeros[kRecordAlignment] = {};
        if (!write_bin->Write(zeros, kRecordAlignment - misalignment))
            return false;
    }
    const uint64_t offset = write_bin->GetSize();

    if (!write_bin->Write(header, kRecordHeaderSize) || (extra_size && !write_bin->Write(extra, extra_size)))
        return false;

    uint32_t stored_size = 0;
    if (compressed ? !AppendChunks(input, input_size, &stored_size, size_limit)
                   : !AppendRaw(input, input_size, &stored_size))
        return false;

    const uint32_t size = static_cast<uint32_t>(kRecordHeaderSize + extra_size + stored_size);
    PutU32(header + kRecordSizeAt, size);
    PutU32(header + kPayloadSizeAt, stored_size);
    PutU64(header + kUncompressedSizeAt, input_size);
    // The index saved after this batch will point at the new record, so it
    // must reach the file now, not when the stream is closed at exit (Ctrl-C
    // ends the tool without closing anything). A flush that fails inside a
    // seek loses the bytes it held: every seek counts.
    if (!write_bin->Seek(static_cast<int64_t>(offset), 0) || !write_bin->Write(header, kRecordHeaderSize) ||
        !write_bin->Seek(0, 2) || !write_bin->Flush(false))
        return false;

    rollback.Keep();
    *record_offset = offset;
    *record_size = size;
    return true;
}

bool RdbFile::ReimportFile(size_t idx, Stream *input)
{
    if (!write_bin || idx >= files.size())
        return false;
    RdbEntry &entry = files[idx];
    if (entry.external) {
        DebugPrintf("Fixme: currently cannot process external files for reimport.\n");
        return false;
    }
    auto bin = bins.find(entry.bin_suffix);
    if (bin == bins.end())
        return false;
    Stream *source = bin->second;

    // The current record's header and extra bytes are carried over.
    uint8_t header[kRecordHeaderSize];
    if (!source->Seek(static_cast<int64_t>(entry.data_record_offset), 0) || !source->Read(header, sizeof(header)))
        return false;
    const uint32_t data_offset = ReadU32(header + kRecordSizeAt) - ReadU32(header + kPayloadSizeAt);
    if (data_offset < kRecordHeaderSize)
        return false;
    const uint64_t extra_size = data_offset - kRecordHeaderSize;
    const uint64_t source_left = source->GetSize() > source->Tell() ? source->GetSize() - source->Tell() : 0;
    if (extra_size > source_left)
        return false;
    std::unique_ptr<uint8_t[]> extra(NewBytes(extra_size));
    if (!extra || (extra_size && !source->Read(extra.get(), extra_size)))
        return false;

    const bool compressed = (entry.flags & RDB_FLAG_COMPRESSED) != 0;
    const uint64_t input_size = input->GetSize();
    uint64_t record_offset = 0;
    uint32_t record_size = 0;
    if (!AppendRecord(header, extra.get(), extra_size, input, input_size, compressed, &record_offset, &record_size))
        return false;

    entry.address = MakeAddress(record_offset, record_size, write_bin_index, write_bin_subindex);
    entry.bin_suffix = MakeBinSuffix(write_bin_index, write_bin_subindex);
    entry.data_record_offset = record_offset;
    entry.data_record_size = record_size;
    entry.bin_index = write_bin_index;
    entry.bin_subindex = write_bin_subindex;
    entry.external = false;
    entry.uncompressed_size = input_size;
    external_identities.reset();
    return true;
}

bool RdbFile::FlushWriteBin()
{
    return write_bin != nullptr && write_bin->Flush(true);
}

uint8_t *RdbFile::Save(uint64_t *psize)
{
    // The index is written into memory of exactly its size: a growing
    // MemoryStream would zero 16 MiB steps for what is mostly a small index.
    uint64_t total = kIndexHeaderSize;
    for (const RdbEntry &entry : files) {
        const uint64_t payload_size = entry.external ? 0 : entry.address.size() + 1;
        total += (kRecordHeaderSize + entry.extra.size() + payload_size + 3) & ~static_cast<uint64_t>(3);
    }
    std::unique_ptr<uint8_t[]> memory(NewBytes(total));
    if (!memory)
        return nullptr;
    FixedMemoryStream index(memory.get(), total);

    uint8_t header[kIndexHeaderSize] = {};
    memcpy(header, "_DRK0000", 8);
    PutU32(header + 0x08, static_cast<uint32_t>(kIndexHeaderSize));
    PutU32(header + 0x0C, 10);
    PutU32(header + 0x10, static_cast<uint32_t>(files.size()));
    PutU32(header + 0x14, header_word);
    memcpy(header + 0x18, "data/", 5);
    if (!index.Write(header, sizeof(header)))
        return nullptr;

    for (const RdbEntry &entry : files) {
        const uint32_t payload_size = entry.external ? 0 : static_cast<uint32_t>(entry.address.size() + 1);
        uint8_t record[kRecordHeaderSize] = {};
        memcpy(record, "IDRK", 4);
        memcpy(record + 4, entry.record_version.data(), std::min<size_t>(4, entry.record_version.size()));
        PutU32(record + kRecordSizeAt, static_cast<uint32_t>(kRecordHeaderSize + entry.extra.size() + payload_size));
        PutU32(record + kPayloadSizeAt, payload_size);
        PutU64(record + kUncompressedSizeAt, entry.uncompressed_size);
        PutU32(record + kAuxWordAt, entry.aux_word);
        PutU32(record + kFileIdAt, entry.file_id);
        PutU32(record + kTypeIdAt, entry.type_id);
        PutU32(record + kFlagsAt, entry.flags);
        if (!index.Write(record, sizeof(record)))
            return nullptr;
        if (!entry.extra.empty() && !index.Write(entry.extra.data(), entry.extra.size()))
            return nullptr;
        if (!entry.external && !index.Write(entry.address.c_str(), payload_size))
            return nullptr;
        const uint8_t zeros[4] = {};
        const uint64_t misalignment = index.Tell() % 4;
        if (misalignment != 0 && !index.Write(zeros, 4 - misalignment))
            return nullptr;
    }

    if (index.Tell() != total)
        return nullptr;
    last_saved_index = RdbIndexFingerprint::Of(memory.get(), total);
    *psize = total;
    return memory.release();
}

bool RdbFile::SaveToFile(const std::string &path, bool show_error, bool build_path)
{
    if (!BaseFile::SaveToFile(path, show_error, build_path))
        return false;
    // So that this run's next batch is not taken for another run's change.
    if (path == rdb_path)
        index_on_disk = last_saved_index;
    return true;
}

bool RdbFile::SaveToLockedFile(const std::string &path, const Utils::FileLock &lock, bool *elsewhere)
{
    *elsewhere = false;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> buf(Save(&size));
    if (!buf || !Utils::WriteLockedFile(path, buf.get(), size, lock, true, elsewhere))
        return false;
    if (path == rdb_path)
        index_on_disk = last_saved_index;
    return true;
}

bool RdbFile::IsIndexUnchangedOnDisk(int *read_error) const
{
    int unused = 0;
    int &error = read_error ? *read_error : unused;
    error = 0;
    FileStream index("rb");
    errno = 0;
    if (!index.LoadFromFile(rdb_path, false)) {
        // Gone, or a folder put at its name: changed.
        error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return false;
    }
    if (index.GetSize() != index_on_disk.size())
        return false;
    RdbIndexFingerprint fingerprint;
    errno = 0;
    if (!RdbIndexFingerprint::OfStream(&index, &fingerprint)) {
        error = errno;
        return false;
    }
    return fingerprint == index_on_disk;
}
