// RdbFile::ExtractFile: reading a data record (raw or a run of zlib chunks)
// into a stream, and naming the file an entry is extracted to.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <unordered_set>

#include "FileStream.h"
#include "RdbFile.h"
#include "RdbFormat.h"
#include "UtilsFile.h"
#include "UtilsNumber.h"
#include "UtilsOutputTree.h"
#include "UtilsPath.h"
#include "UtilsRewriteRecovery.h"
#include "UtilsString.h"
#include "UtilsZlib.h"
#include "debug.h"

using namespace rdb_format;

namespace {

// No zlib stream inflates to more than 1032 times its size: offering more
// room than that changes no result, so a damaged uncompressed_size cannot
// make us allocate more than the chunk could ever fill.
constexpr uint64_t kMaxInflateRatio = 1032;

uint64_t BytesLeft(Stream *stream)
{
    uint64_t size = stream->GetSize();
    uint64_t pos = stream->Tell();
    return size > pos ? size - pos : 0;
}

// A byte buffer that only grows, for memory reused across chunks.
class ByteBuffer
{
public:
    bool Reserve(uint64_t size)
    {
        if (size <= capacity_)
            return true;
        if (size > SIZE_MAX)
            return false;
        uint8_t *mem = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
        if (!mem)
            return false;
        data_.reset(mem);
        capacity_ = size;
        return true;
    }
    uint8_t *data() { return data_.get(); }

private:
    std::unique_ptr<uint8_t[]> data_;
    uint64_t capacity_ = 0;
};

// A stored name that would put the file outside the target folder.
bool LeavesFolder(const std::string &name)
{
    if (name.empty())
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return true;
    return name.find(':') != std::string::npos || Utils::HasParentComponent(name);
}

// The file id of a name of the external form "0x%08x.file", in any letter
// case and with the trailing dots or blanks that some systems ignore.
bool ExternalFileId(std::string name, uint32_t *file_id)
{
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    name = Utils::ToLowerCase(name);
    if (name.size() != 15 || name.compare(0, 2, "0x") != 0 || name.compare(10, 5, ".file") != 0)
        return false;
    uint32_t value = 0;
    for (size_t i = 2; i < 10; i++) {
        const int digit = Utils::HexDigitValue(name[i]);
        if (digit < 0)
            return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    *file_id = value;
    return true;
}

// Inode numbers (file indexes) often run in sequence: the multiplication spreads them.
struct FileIdentityHash
{
    size_t operator()(const Utils::FileIdentity &identity) const
    {
        return static_cast<size_t>(identity.index * 0x9E3779B97F4A7C15ull ^ identity.volume);
    }
};

} // namespace

std::string RdbFile::ExternalFilePath(uint32_t file_id) const
{
    std::string folder = rdb_path.find_first_of("/\\") == std::string::npos ? std::string(".")
                                                                             : Utils::GetDirNameString(rdb_path);
    return Utils::MakePathString(folder, "data/" + Utils::UnsignedToHexString(file_id, true, true) + ".file");
}

// Defined here: only extraction looks inside.
struct RdbFile::ExternalIdentities
{
    std::unordered_set<Utils::FileIdentity, FileIdentityHash> files;
};

RdbFile::ExternalIdentities &RdbFile::KnownExternalFiles()
{
    if (!external_identities) {
        external_identities = std::make_shared<ExternalIdentities>();
        for (const RdbEntry &entry : files) {
            Utils::FileIdentity identity;
            if (entry.external && Utils::GetFileIdentity(ExternalFilePath(entry.file_id), identity))
                external_identities->files.insert(identity);
        }
    }
    return *external_identities;
}

struct RdbFile::ExtractBatch
{
    explicit ExtractBatch(RdbFile &archive) : rdb(archive) {}

    // One of the archive's own files: the index, the containers, the write
    // container (named or not: it may hold records of an earlier run), as
    // they were when the batch began, and the external files of its entries.
    bool IsArchiveFile(const Utils::FileIdentity &identity)
    {
        // Only an output name that is taken already asks: into a fresh
        // folder no external file is ever looked at.
        return archive_files.count(identity) != 0 || rdb.KnownExternalFiles().files.count(identity) != 0;
    }

    void Take(const std::string &path)
    {
        Utils::FileIdentity identity;
        if (Utils::GetFileIdentity(path, identity))
            archive_files.insert(identity);
    }

    // The helper files of a rewrite of the index, where they lie when the
    // first output name is found taken.
    const Utils::RewriteHelperFiles &RewriteHelpers()
    {
        if (!rewrite_helpers)
            rewrite_helpers.reset(new Utils::RewriteHelperFiles(rdb.rdb_path));
        return *rewrite_helpers;
    }

    // One tree, for the folder of the last extraction: each holds folders open.
    Utils::OutputTree &Tree(const std::string &folder)
    {
        if (!tree || tree_folder != folder) {
            tree.reset(new Utils::OutputTree(folder));
            tree_folder = folder;
        }
        return *tree;
    }

    RdbFile &rdb;
    std::unordered_set<Utils::FileIdentity, FileIdentityHash> archive_files;
    std::unique_ptr<Utils::RewriteHelperFiles> rewrite_helpers;
    std::unique_ptr<Utils::OutputTree> tree;
    std::string tree_folder;
    ByteBuffer data, compressed;
};

void RdbFile::PrepareExtractBatch(ExtractBatch &batch) const
{
    batch.Take(rdb_path);
    batch.Take(rdb_path + MakeBinSuffix(-1, 9));
    for (const auto &bin : bins)
        batch.Take(rdb_path + bin.first);
}

void RdbFile::BeginExtractBatch()
{
    // A bulk run looks at the external files as they are now.
    external_identities.reset();
    extract_batch = std::make_shared<ExtractBatch>(*this);
    PrepareExtractBatch(*extract_batch);
}

void RdbFile::EndExtractBatch()
{
    extract_batch.reset();
}

std::string RdbFile::OutputFileName(const RdbEntry &entry, const std::string &folder) const
{
    std::string path = folder;
    auto name = names.find(entry.file_id);
    if (name != names.end() && !LeavesFolder(name->second))
        path += name->second;
    else
        path += Utils::UnsignedToHexString(entry.file_id, true, true);

    const std::string *extension = GetExtensionByType(entry.type_id);
    if (extension && !Utils::EndsWith(path, *extension, false))
        path += *extension;
    return path;
}

namespace {

bool ExtractRaw(Stream *source, uint64_t size, Stream *output, ByteBuffer &buffer)
{
    if (size == 0) {
        const uint8_t nothing = 0;
        return output->Write(&nothing, 0);
    }
    // More than the container holds cannot be read: refuse before allocating.
    if (size > BytesLeft(source))
        return false;
    if (!buffer.Reserve(size))
        return false;
    if (!source->Read(buffer.data(), size))
        return false;
    return output->Write(buffer.data(), size);
}

bool ExtractChunks(Stream *source, uint64_t size, Stream *output, ByteBuffer &compressed, ByteBuffer &inflated)
{
    if (size == 0)
        return false;

    // Entries of 4 GiB or more get the largest room a 32-bit count can express.
    const uint64_t room_limit = std::min<uint64_t>(size, UINT32_MAX);
    uint64_t total = 0;
    do {
        uint8_t length_bytes[4];
        if (!source->Read(length_bytes, sizeof(length_bytes)))
            return false;
        const uint32_t length = source->val32(ReadU32(length_bytes));
        // An empty chunk never inflates; a longer one than the container holds is damaged.
        if (length == 0 || length > BytesLeft(source))
            return false;
        if (!compressed.Reserve(length) || !source->Read(compressed.data(), length))
            return false;

        const uint64_t room = std::min(room_limit, (static_cast<uint64_t>(length) + 1) * kMaxInflateRatio);
        if (!inflated.Reserve(room))
            return false;
        uint32_t produced = static_cast<uint32_t>(room);
        if (!Utils::UncompressZlib(inflated.data(), &produced, compressed.data(), length, 15))
            return false;
        if (produced != 0 && !output->Write(inflated.data(), produced))
            return false;
        total += produced;
    } while (total < size);
    return true;
}

} // namespace

bool RdbFile::ExtractFile(size_t idx, Stream *output, bool quiet)
{
    return ExtractTo(idx, output, quiet, extract_batch.get());
}

bool RdbFile::ExtractTo(size_t idx, Stream *output, bool quiet, ExtractBatch *batch)
{
    if (idx >= files.size())
        return false;
    const RdbEntry &entry = files[idx];

    std::unique_ptr<FileStream> external_file;
    Stream *source = nullptr;
    if (entry.external) {
        external_file.reset(new FileStream("rb"));
        const std::string external_path = ExternalFilePath(entry.file_id);
        // Out of descriptors, the output folders held open give theirs back.
        bool opened = external_file->LoadFromFile(external_path, false);
        if (!opened && batch && batch->tree && (errno == EMFILE || errno == ENFILE))
            batch->tree->CloseFolders();
        if (!opened && !external_file->LoadFromFile(external_path, !quiet))
            return false;
        source = external_file.get();
    } else {
        auto bin = bins.find(entry.bin_suffix);
        if (bin == bins.end()) {
            DebugPrintf("Implementation error, binary file %s was not loaded.\n", entry.bin_suffix.c_str());
            return false;
        }
        source = bin->second;
    }

    if (!source->Seek(static_cast<int64_t>(entry.data_record_offset), 0))
        return false;
    uint8_t header[kRecordHeaderSize];
    if (!source->Read(header, sizeof(header)))
        return false;
    const uint32_t record_size = ReadU32(header + kRecordSizeAt);
    const uint32_t payload_size = ReadU32(header + kPayloadSizeAt);
    const uint32_t data_offset = record_size - payload_size;
    if (data_offset < kRecordHeaderSize)
        return false; // damaged: the data would overlap the header
    if (!source->Seek(static_cast<int64_t>(data_offset - kRecordHeaderSize), 1))
        return false;

    const uint64_t size = ReadU64(header + kUncompressedSizeAt);
    ByteBuffer own_data, own_compressed;
    ByteBuffer &data = batch ? batch->data : own_data;
    if (entry.flags & RDB_FLAG_COMPRESSED)
        return ExtractChunks(source, size, output, batch ? batch->compressed : own_compressed, data);
    return ExtractRaw(source, size, output, data);
}

bool RdbFile::ExtractFile(size_t idx, const std::string &path, bool quiet)
{
    if (idx >= files.size())
        return false;

    // '\\' separates folders as '/' does, on every system.
    std::string output_path = path;
    std::replace(output_path.begin(), output_path.end(), '\\', '/');
    // Links in the folder the caller names are followed (it may be another
    // disk's); below it, in what the stored name adds, never.
    std::string folder;
    if (output_path.empty() || output_path.back() == '/') {
        folder = output_path;
        output_path = OutputFileName(files[idx], folder);
        std::replace(output_path.begin() + folder.size(), output_path.end(), '\\', '/');
    } else {
        folder = output_path.substr(0, output_path.rfind('/') + 1);
    }
    const std::string relative = output_path.substr(folder.size());

    std::unique_ptr<ExtractBatch> single;
    ExtractBatch *batch = extract_batch.get();
    if (!batch) {
        single.reset(new ExtractBatch(*this));
        batch = single.get();
        PrepareExtractBatch(*batch);
    }

    // A stored name may be that of the index, a container or an external
    // file, or another name of one; opening the output would empty that file.
    // Beside the index, an external file's name may also be that of another
    // archive's in the shared data folder, and a rewrite of the index keeps
    // helper files there that hold the only whole copy of it.
    const std::string leaf = relative.substr(relative.rfind('/') + 1);
    auto keep = [this, batch, &leaf](const Utils::FileIdentity &identity) {
        if (batch->IsArchiveFile(identity))
            return true;
        uint32_t external_id;
        Utils::FileIdentity external;
        if (ExternalFileId(leaf, &external_id) &&
            Utils::GetFileIdentity(ExternalFilePath(external_id), external) && external == identity)
            return true;
        return batch->RewriteHelpers().Holds(leaf, identity);
    };
    Utils::OutputTree::Result result;
    std::string link;
    FILE *file = batch->Tree(folder).Open(relative, keep, result, link);
    if (result == Utils::OutputTree::Result::link) {
        DebugPrintf("Refusing to write \"%s\": \"%s\" is a symbolic link.\n", output_path.c_str(), link.c_str());
        return false;
    }
    if (result == Utils::OutputTree::Result::kept) {
        DebugPrintf("Refusing to overwrite \"%s\": it is one of the archive's own files.\n", output_path.c_str());
        return false;
    }

    FileStream output("wb");
    if (!output.AdoptNewFile(file, output_path, true))
        return false;
    bool extracted = ExtractTo(idx, &output, quiet, batch);
    // Data still buffered when the close fails (a full disk) is lost.
    bool closed = output.Reset();
    return extracted && closed;
}
