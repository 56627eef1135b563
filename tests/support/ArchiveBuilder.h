// Lays out small archives on disk for tests and samples: an .rdb index, its
// data containers (".bin", ".bin3", ".bin2_5", ".bin_9", ...), external files
// "data/0x%08x.file" and RNK name tables stored as ".name" entries. Written
// from the file formats alone, with zlib directly, so that the archive code
// is checked against the formats and not against itself.
#ifndef TESTS_SUPPORT_ARCHIVEBUILDER_H
#define TESTS_SUPPORT_ARCHIVEBUILDER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ArchiveBuilder
{
public:
    static constexpr uint32_t kCompressedFlag = 0x00100000;
    static constexpr uint32_t kNameType = 0xBF6B52C7;

    struct Entry
    {
        uint32_t file_id = 0;
        uint32_t type_id = 0;
        std::string data;            // the stored file's bytes, uncompressed
        bool compressed = false;     // chunk run instead of raw data
        size_t chunk_size = 0x4000;  // input bytes per zlib chunk
        bool external = false;       // stored as data/0x%08x.file
        int32_t bin_index = -1;      // container number, -1 = none
        int32_t bin_subindex = -1;   // container sub-number, -1 = none
        std::string record_version = std::string("\x01\x00\x00\x00", 4);
        uint32_t aux_word = 0;
        uint32_t extra_flags = 0;              // OR-ed into the flags
        std::vector<uint8_t> index_extra;      // extra bytes of the index record
        std::vector<uint8_t> record_extra;     // extra bytes of the data record
        std::optional<std::string> address;    // replaces the computed address
        std::optional<std::string> stored;     // replaces the stored data bytes
        std::optional<uint64_t> uncompressed_size; // replaces data.size()
    };

    ArchiveBuilder() = default;

    // Adds an entry and returns it for further tuning (valid until the next Add).
    Entry &Add(uint32_t file_id, uint32_t type_id, const std::string &data, bool compressed = false,
               int32_t bin_index = -1, int32_t bin_subindex = -1);
    Entry &AddExternal(uint32_t file_id, uint32_t type_id, const std::string &data,
                       bool compressed = false);
    // Adds a ".name" entry whose RNK table maps each id to the one string given.
    Entry &AddNameTable(uint32_t table_file_id, const std::vector<std::pair<uint32_t, std::string>> &names,
                        bool compressed = false, int32_t bin_index = -1, int32_t bin_subindex = -1);

    std::vector<Entry> &entries() { return entries_; }
    void set_header_word(uint32_t value) { header_word_ = value; }
    // Containers pad each data record to this alignment (1 = packed).
    void set_record_alignment(size_t value) { record_alignment_ = value; }

    // Writes index, containers and external files into folder (created when
    // missing); returns the index path folder + "/" + rdb_name.
    std::string Write(const std::string &folder, const std::string &rdb_name = "test.rdb") const;

    // The index file's bytes alone (addresses as Write computes them).
    std::vector<uint8_t> BuildIndex() const;

    // ---- format pieces, usable on their own ----

    // Container suffix: ".bin", the number in decimal, "_" and the sub-number in decimal.
    static std::string Suffix(int32_t bin_index, int32_t bin_subindex);
    // Address text "%x@%x", then "#%x" and "&%x" for the numbers present.
    static std::string Address(uint64_t offset, uint64_t record_size, int32_t bin_index, int32_t bin_subindex);
    // One data record: 48-byte header, extra bytes, stored data.
    static std::string DataRecord(const Entry &entry);
    // Stored data of an entry: raw bytes or a chunk run closed by a zero word.
    static std::string StoredData(const Entry &entry);
    // A chunk run over data, pieces of chunk_size input bytes.
    static std::string ChunkRun(const std::string &data, size_t chunk_size = 0x4000);
    // One chunk: 32-bit length then a zlib stream of data.
    static std::string Chunk(const std::string &data);
    // An RNK table: 24-byte header (header_size 24), then one record per item,
    // each with its strings; junk bytes may follow each record.
    struct RnkRecord
    {
        uint32_t file_id = 0;
        std::vector<std::string> strings;
        std::string junk_after; // bytes placed after the record
    };
    static std::string RnkTable(const std::vector<RnkRecord> &records, const std::string &junk_before = "");

    static void PutU32(std::string &out, uint32_t value);
    static void PutU64(std::string &out, uint64_t value);

private:
    struct Layout
    {
        std::map<std::string, std::string> containers; // suffix -> bytes
        std::vector<std::string> addresses;           // per entry; empty when external
    };
    Layout Lay() const;
    // The 48-byte head that data records and index records share.
    static void PutRecordHead(std::string &out, const Entry &entry, uint32_t record_size, uint32_t payload_size);
    std::vector<uint8_t> IndexBytes(const Layout &layout) const;

    std::vector<Entry> entries_;
    uint32_t header_word_ = 0x12345678;
    size_t record_alignment_ = 16;
};

#endif
