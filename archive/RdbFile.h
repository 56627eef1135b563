// The loaded archive: the .rdb index with its entries, the data containers
// beside it, the names from the archive's own name tables, extraction of any
// entry and reimport of replacement data into the write container.
#ifndef ARCHIVE_RDBFILE_H
#define ARCHIVE_RDBFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BaseFile.h"
#include "RdbIndexFingerprint.h"

class Stream;
class FileStream;
namespace Utils {
class FileLock;
}

// Entry flag: its data record holds a run of zlib chunks instead of raw data.
#define RDB_FLAG_COMPRESSED 0x00100000

// One index entry, copied by value into the entry list.
struct RdbEntry
{
    std::string record_version; // exactly 4 bytes, zero bytes included
    std::string address;        // without its zero byte; empty when external
    std::string bin_suffix;     // ".bin", number, "_" sub-number; empty when external
    uint64_t data_record_offset = 0;
    uint64_t data_record_size = 0;
    int32_t bin_index = -1;
    int32_t bin_subindex = -1;
    bool external = false;
    uint64_t uncompressed_size = 0;
    uint32_t aux_word = 0;
    uint32_t file_id = 0;
    uint32_t type_id = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> extra;
};

class RdbFile : public BaseFile
{
public:
    // Type id of the archive's own name tables (extension ".name").
    static constexpr uint32_t NAME_TABLE_TYPE = 0xBF6B52C7;
    // Lets a test count the name tables that loading extracts (null: none).
    static void CountNameTableReadsForTesting(uint64_t *counter);

    RdbFile();
    explicit RdbFile(const std::string &rdb_path);
    ~RdbFile() override;

    RdbFile(const RdbFile &) = delete;
    RdbFile &operator=(const RdbFile &) = delete;

    void Reset();
    size_t GetNumFiles() const { return files.size(); }

    bool Load(const uint8_t *buf, uint64_t size) override;
    uint8_t *Save(uint64_t *psize) override;
    // Written to the index path, what was written becomes what the index on
    // disk is checked against.
    bool SaveToFile(const std::string &path, bool show_error = true, bool build_path = false) override;
    // The same, onto the file lock holds only: where path leads to another
    // file at the moment of the write, nothing is written and *elsewhere is set.
    bool SaveToLockedFile(const std::string &path, const Utils::FileLock &lock, bool *elsewhere);

    // Lookups; positions are indices into the entry list, all ones for none.
    size_t FindFileByID(uint32_t file_id) const;
    size_t FindFileByName(const std::string &name) const;
    uint32_t GetTypeByExtension(const std::string &extension) const;
    bool MatchesType(size_t idx, uint32_t type_id) const;

    bool ExtractFile(size_t idx, Stream *output, bool quiet);
    bool ExtractFile(size_t idx, const std::string &path, bool quiet);
    // Extractions to paths between these two calls share what they prepare:
    // the identities of the archive's own files are taken once, the output
    // folders used last stay open, buffers are reused. Single calls need
    // neither: they look at the index and the containers each time, and keep
    // the identities of the external files until the entries change.
    void BeginExtractBatch();
    void EndExtractBatch();

    // Called again for the same container, it opens that again: its size is
    // then the file's, with whatever others appended meanwhile. When the file
    // cannot be opened, a stream loaded before stays open for extraction.
    bool SetWriteBin(const std::string &path, int bin_index, int bin_subindex);
    // True when the write container open now is the file lock holds.
    bool IsWriteBinHeldBy(const Utils::FileLock &lock) const;
    // A refused reimport leaves the entry and the write container as they were.
    bool ReimportFile(size_t idx, Stream *input);
    // Has the system put the write container's data on disk: once after a
    // batch of reimports, before the index that points at them is written.
    bool FlushWriteBin();
    // True when the index file still holds what this object was loaded from,
    // or last wrote to it: nobody else has rewritten it since. Reads it whole.
    // Where it is there but cannot be read (too many open files, a read
    // error), that is no change: *read_error gets the system's error, else 0.
    bool IsIndexUnchangedOnDisk(int *read_error = nullptr) const;

protected:
    std::string rdb_path;
    std::vector<RdbEntry> files;
    std::unordered_map<std::string, FileStream *> bins;
    std::unordered_map<uint32_t, std::string> names;
    FileStream *write_bin = nullptr;
    int32_t write_bin_index = -1;
    int32_t write_bin_subindex = -1;
    uint32_t header_word = 0;
    // The index file as this object last knew it, and what Save last made.
    RdbIndexFingerprint index_on_disk;
    RdbIndexFingerprint last_saved_index;

private:
    // Lookup indexes, made by the first lookup that needs them (a bulk
    // extraction needs none) and dropped by Reset; ids and names do not
    // change in between.
    struct IdPosition
    {
        uint32_t file_id;
        uint32_t position;
    };
    struct NameKey
    {
        uint64_t hash;            // of the lower-cased name
        uint32_t file_id;
        uint32_t type_id;         // of the id's first entry
        size_t position;          // of that entry
        const std::string *name;  // in `names`
    };
    mutable std::vector<IdPosition> positions_by_id; // by id, then position
    mutable std::vector<uint32_t> id_directory;      // by the id's top bits: first row
    mutable bool ids_indexed = false;
    mutable std::vector<NameKey> keys_by_name_hash;  // by hash, then id; ids with an entry only
    mutable std::vector<uint32_t> name_directory;    // by the hash's top bits: first row
    mutable bool names_indexed = false;

    static const std::string *GetExtensionByType(uint32_t type_id);
    static std::string MakeBinSuffix(int32_t bin_index, int32_t bin_subindex);
    void ClearContainers();
    void IndexIds() const;
    void IndexNames() const;
    void ReadNameTables();
    // What extractions to paths share; see BeginExtractBatch.
    struct ExtractBatch;
    std::shared_ptr<ExtractBatch> extract_batch;
    // The identities of the external files, taken when an output name is
    // first found taken; dropped when the entries change and when a batch begins.
    struct ExternalIdentities;
    std::shared_ptr<ExternalIdentities> external_identities;
    ExternalIdentities &KnownExternalFiles();

    std::string ExternalFilePath(uint32_t file_id) const;
    void PrepareExtractBatch(ExtractBatch &batch) const;
    std::string OutputFileName(const RdbEntry &entry, const std::string &folder) const;
    bool ExtractTo(size_t idx, Stream *output, bool quiet, ExtractBatch *batch);
    bool AppendRecord(uint8_t *header, const uint8_t *extra, uint64_t extra_size, Stream *input,
                      uint64_t input_size, bool compressed, uint64_t *record_offset, uint32_t *record_size);
    bool AppendRaw(Stream *input, uint64_t size, uint32_t *stored_size);
    bool AppendChunks(Stream *input, uint64_t size, uint32_t *stored_size, uint64_t size_limit);
};

#endif
