/*
 * Builds archive bytes in two steps. Lay places each non-external entry's data record in the
 * container chosen by its bin numbers and notes the record's address text. IndexBytes then writes
 * a header and one index record per entry that carries that address. The i-th address belongs to
 * the i-th entry, so entry order must stay the same between the two steps. Data and index records
 * share PutRecordHead, and every integer is little-endian.
 */
#include "ArchiveBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Lowest byte first: 0x11223344 becomes the bytes 44 33 22 11.
void ArchiveBuilder::PutU32(std::string &out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ArchiveBuilder::PutU64(std::string &out, uint64_t value)
{
    for (int i = 0; i < 8; i++)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

ArchiveBuilder::Entry &ArchiveBuilder::Add(uint32_t file_id, uint32_t type_id, const std::string &data,
                                           bool compressed, int32_t bin_index, int32_t bin_subindex)
{
    Entry e;
    e.file_id = file_id;
    e.type_id = type_id;
    e.data = data;
    e.compressed = compressed;
    e.bin_index = bin_index;
    e.bin_subindex = bin_subindex;
    entries_.push_back(std::move(e));
    return entries_.back();
}

ArchiveBuilder::Entry &ArchiveBuilder::AddExternal(uint32_t file_id, uint32_t type_id, const std::string &data,
                                                   bool compressed)
{
    Entry &e = Add(file_id, type_id, data, compressed);
    e.external = true;
    return e;
}

// Each pair becomes an RnkRecord with exactly one string and no junk, stored as an entry of type
// kNameType.
ArchiveBuilder::Entry &ArchiveBuilder::AddNameTable(uint32_t table_file_id,
                                                    const std::vector<std::pair<uint32_t, std::string>> &names,
                                                    bool compressed, int32_t bin_index, int32_t bin_subindex)
{
    std::vector<RnkRecord> records;
    for (const auto &item : names)
        records.push_back(RnkRecord{item.first, {item.second}, ""});
    return Add(table_file_id, kNameType, RnkTable(records), compressed, bin_index, bin_subindex);
}

// -1 leaves a part out: (2, 5) gives ".bin2_5", (-1, 9) gives ".bin_9", and (-1, -1) gives ".bin".
std::string ArchiveBuilder::Suffix(int32_t bin_index, int32_t bin_subindex)
{
    std::string s = ".bin";
    if (bin_index != -1)
        s += std::to_string(static_cast<uint64_t>(static_cast<int64_t>(bin_index)));
    if (bin_subindex != -1)
        s += "_" + std::to_string(static_cast<uint64_t>(static_cast<int64_t>(bin_subindex)));
    return s;
}

// Offset and size in hex, then the bin numbers: offset 0x20 and size 0x50 in bin 3, sub-bin 5 give
// "20@50#3&5".
std::string ArchiveBuilder::Address(uint64_t offset, uint64_t record_size, int32_t bin_index, int32_t bin_subindex)
{
    char buf[96];
    int n = snprintf(buf, sizeof(buf), "%llx@%llx", static_cast<unsigned long long>(offset),
                     static_cast<unsigned long long>(record_size));
    std::string s(buf, static_cast<size_t>(n));
    if (bin_index != -1) {
        snprintf(buf, sizeof(buf), "#%x", static_cast<uint32_t>(bin_index));
        s += buf;
    }
    if (bin_subindex != -1) {
        snprintf(buf, sizeof(buf), "&%x", static_cast<uint32_t>(bin_subindex));
        s += buf;
    }
    return s;
}

std::string ArchiveBuilder::Chunk(const std::string &data)
{
    // compressBound gives the worst-case size. compress lowers len to the real size, and z is cut
    // to that size.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string z(len, '\0');
    if (compress(reinterpret_cast<Bytef *>(&z[0]), &len, reinterpret_cast<const Bytef *>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    z.resize(len);
    std::string out;
    PutU32(out, static_cast<uint32_t>(len));
    out += z;
    return out;
}

std::string ArchiveBuilder::ChunkRun(const std::string &data, size_t chunk_size)
{
    std::string out;
    // Pieces of chunk_size bytes, the last one possibly shorter: 0x9000 bytes make chunks of
    // 0x4000, 0x4000 and 0x1000. Empty data gives only the closing zero word.
    for (size_t pos = 0; pos < data.size(); pos += chunk_size)
        out += Chunk(data.substr(pos, chunk_size));
    PutU32(out, 0);
    return out;
}

std::string ArchiveBuilder::StoredData(const Entry &entry)
{
    // A set stored override wins over both the raw and the compressed form.
    if (entry.stored)
        return *entry.stored;
    return entry.compressed ? ChunkRun(entry.data, entry.chunk_size) : entry.data;
}

// Writes 48 bytes: "IDRK", the version cut or padded to 4 bytes, the record size, a zero word, the
// payload size, a zero word, the 64-bit uncompressed size, the aux word, the file id, the type id
// and the flags.
void ArchiveBuilder::PutRecordHead(std::string &out, const Entry &entry, uint32_t record_size,
                                   uint32_t payload_size)
{
    // Unless overridden, this is the data length before compression, even for compressed entries.
    uint64_t usize = entry.uncompressed_size ? *entry.uncompressed_size : entry.data.size();
    uint32_t flags = (entry.compressed ? kCompressedFlag : 0) | entry.extra_flags;
    out += "IDRK";
    out += entry.record_version.substr(0, 4);
    out.resize(out.size() + (4 - std::min<size_t>(4, entry.record_version.size())), '\0');
    PutU32(out, record_size);
    PutU32(out, 0);
    PutU32(out, payload_size);
    PutU32(out, 0);
    PutU64(out, usize);
    PutU32(out, entry.aux_word);
    PutU32(out, entry.file_id);
    PutU32(out, entry.type_id);
    PutU32(out, flags);
}

std::string ArchiveBuilder::DataRecord(const Entry &entry)
{
    std::string stored = StoredData(entry);
    uint32_t payload_size = static_cast<uint32_t>(stored.size());
    // The head, extra bytes and stored bytes: 10 raw bytes with no extra give 58.
    uint32_t record_size = static_cast<uint32_t>(48 + entry.record_extra.size() + stored.size());

    std::string out;
    PutRecordHead(out, entry, record_size, payload_size);
    out.append(entry.record_extra.begin(), entry.record_extra.end());
    out += stored;
    return out;
}

std::string ArchiveBuilder::RnkTable(const std::vector<RnkRecord> &records, const std::string &junk_before)
{
    // An 8-byte magic plus four words makes 24 bytes, matching the header_size word; junk_before
    // sits between this header and the first record.
    std::string out = "_RNK0000";
    PutU32(out, 24); // header_size
    PutU32(out, static_cast<uint32_t>(records.size()));
    PutU32(out, 0);
    PutU32(out, 0);
    out += junk_before;
    for (const RnkRecord &r : records) {
        std::string rec = "IRNK0000";
        // The fixed part is the 8-byte magic plus size, file id and count words (20 bytes), then
        // one offset word per string. Offsets count from the record start: strings "a" and "bc"
        // give fixed part 28, offsets 28 and 30, and record_size 33.
        uint32_t fixed = 20 + 4 * static_cast<uint32_t>(r.strings.size());
        std::string strings;
        std::vector<uint32_t> offsets;
        for (const std::string &s : r.strings) {
            offsets.push_back(fixed + static_cast<uint32_t>(strings.size()));
            strings += s;
            strings.push_back('\0');
        }
        PutU32(rec, fixed + static_cast<uint32_t>(strings.size())); // record_size
        PutU32(rec, r.file_id);
        PutU32(rec, static_cast<uint32_t>(r.strings.size()));
        for (uint32_t o : offsets)
            PutU32(rec, o);
        rec += strings;
        out += rec;
        // junk_after is not counted in record_size.
        out += r.junk_after;
    }
    return out;
}

ArchiveBuilder::Layout ArchiveBuilder::Lay() const
{
    Layout layout;
    for (const Entry &e : entries_) {
        if (e.external) {
            // External entries get no container bytes, and their address is empty unless
            // overridden.
            layout.addresses.push_back(e.address ? *e.address : std::string());
            continue;
        }
        std::string &bin = layout.containers[Suffix(e.bin_index, e.bin_subindex)];
        if (record_alignment_ > 1)
            bin.resize((bin.size() + record_alignment_ - 1) / record_alignment_ * record_alignment_, '\0');
        std::string record = DataRecord(e);
        layout.addresses.push_back(e.address ? *e.address
                                             : Address(bin.size(), record.size(), e.bin_index, e.bin_subindex));
        bin += record;
    }
    return layout;
}

std::vector<uint8_t> ArchiveBuilder::IndexBytes(const Layout &layout) const
{
    // The magic, the header-size word (32), the words 10, entry count and header word, and an
    // 8-byte "data/" field add up to 32 bytes.
    std::string out = "_DRK0000";
    PutU32(out, 32);
    PutU32(out, 10);
    PutU32(out, static_cast<uint32_t>(entries_.size()));
    PutU32(out, header_word_);
    out += std::string("data/\0\0\0", 8);
    for (size_t i = 0; i < entries_.size(); i++) {
        const Entry &e = entries_[i];
        const std::string &address = layout.addresses[i];
        // An external entry without an address gets payload size 0 and no string; otherwise the
        // payload is the address plus its NUL.
        bool has_payload = !e.external || !address.empty();
        uint32_t payload_size = has_payload ? static_cast<uint32_t>(address.size() + 1) : 0;
        uint32_t record_size = static_cast<uint32_t>(48 + e.index_extra.size() + payload_size);
        PutRecordHead(out, e, record_size, payload_size);
        out.append(e.index_extra.begin(), e.index_extra.end());
        if (has_payload) {
            out += address;
            out.push_back('\0');
        }
        // Pads each index record to a multiple of 4 bytes, and record_size excludes the padding. A
        // 4-character address gives a 5-byte payload and a 53-byte record, padded to 56.
        while (out.size() % 4)
            out.push_back('\0');
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> ArchiveBuilder::BuildIndex() const
{
    return IndexBytes(Lay());
}

// Creates missing parent folders, replaces any old file, and throws when the stream fails.
static void WriteWhole(const fs::path &path, const void *data, size_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ArchiveBuilder::Write(const std::string &folder, const std::string &rdb_name) const
{
    // Lay runs once here, so the addresses in the index match the container bytes written below.
    Layout layout = Lay();
    std::string rdb_path = folder + "/" + rdb_name;
    std::vector<uint8_t> index = IndexBytes(layout);
    WriteWhole(rdb_path, index.data(), index.size());
    for (const auto &bin : layout.containers)
        WriteWhole(rdb_path + bin.first, bin.second.data(), bin.second.size());
    for (const Entry &e : entries_) {
        if (!e.external)
            continue;
        char name[32];
        // The file id as eight hex digits: id 0x1a gives "data/0x0000001a.file". The file holds a
        // whole data record, not bare data.
        snprintf(name, sizeof(name), "data/0x%08x.file", e.file_id);
        std::string record = DataRecord(e);
        WriteWhole(fs::path(folder) / name, record.data(), record.size());
    }
    return rdb_path;
}
