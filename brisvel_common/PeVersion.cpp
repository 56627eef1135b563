/*
 * Finds the version resource in a PE image and locates the fixed file information inside it. A
 * ByteSource reads at file offsets, either from an open stream or from a memory buffer, so both
 * public entry points share one walk. A PeImage must be opened first: Open reads the DOS and COFF
 * headers, the resource directory address and the section table, which ReadRva then uses to map
 * virtual addresses to file offsets. ReadVersion descends three levels of the resource tree (type,
 * name, language), reads the leaf's data entry and copies out exactly the length that the block
 * declares. FindRootValue then checks the block's key and bounds its root value.
 */
#include "PeVersion.h"

#include <cstring>
#include <fstream>

namespace PeVersion {

namespace {

constexpr uint32_t kResourceTypeVersion = 16; // RT_VERSION
constexpr uint32_t kVersionInfoName = 1;      // VS_VERSION_INFO
// In an entry's data field this bit marks a subdirectory offset; in its name it marks a string
// name, which never equals a numeric id.
constexpr uint32_t kHighBit = 0x80000000u;

uint16_t Le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Random access to the image, so a large file is never read whole.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual bool ReadAt(uint64_t offset, void *destination, size_t count) = 0;
};

class FileSource : public ByteSource
{
public:
    explicit FileSource(std::ifstream &file) : file_(file) {}
    bool ReadAt(uint64_t offset, void *destination, size_t count) override
    {
        if (offset > static_cast<uint64_t>(INT64_MAX))
            return false;
        // An earlier short read leaves eof or fail set, and without this every later seek and read
        // would fail too.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(static_cast<char *>(destination), static_cast<std::streamsize>(count));
        // A read that reaches the end of the file clears good(), so a range that runs past the
        // image fails instead of giving partial bytes.
        return file_.good() && static_cast<size_t>(file_.gcount()) == count;
    }

private:
    std::ifstream &file_;
};

class MemorySource : public ByteSource
{
public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool ReadAt(uint64_t offset, void *destination, size_t count) override
    {
        // Comparing count with size_ - offset cannot wrap: with size 100, offset 90 and count 20,
        // 20 > 10 rejects the read.
        if (offset > size_ || count > size_ - offset)
            return false;
        if (count != 0) // an empty table may come with no buffer at all
            memcpy(destination, data_ + offset, count);
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

struct Section
{
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
};

class PeImage
{
public:
    explicit PeImage(ByteSource &source) : source_(source) {}

    // Reads the headers and the section table; false when not a PE image.
    bool Open()
    {
        uint8_t dos[64];
        if (!source_.ReadAt(0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z')
            return false;
        // The 32-bit value at 0x3C of the DOS header is the file offset of the "PE\0\0" signature.
        uint64_t pe_offset = Le32(dos + 0x3C);

        uint8_t header[24]; // signature and COFF file header
        if (!source_.ReadAt(pe_offset, header, sizeof(header)) ||
            memcmp(header, "PE\0\0", 4) != 0)
            return false;
        // Offsets count from the signature's start: the section count lies at 6 and the optional
        // header's size at 20.
        uint16_t section_count = Le16(header + 6);
        uint16_t optional_size = Le16(header + 20);

        std::vector<uint8_t> optional(optional_size);
        // The optional header's size must at least hold its 16-bit magic, which selects the layout
        // below.
        if (optional_size < 2 || !source_.ReadAt(pe_offset + 24, optional.data(), optional_size))
            return false;
        size_t count_offset = 0;
        // count_offset is where the number of data directory entries sits; the entries follow it,
        // 8 bytes each.
        switch (Le16(optional.data())) {
        case 0x10B: count_offset = 92; break;  // PE32
        case 0x20B: count_offset = 108; break; // PE32+
        default: return false;
        }
        constexpr size_t kResourceDirectory = 2;
        // For PE32 this is 92 + 4 + 16 = 112, for PE32+ 128; the entry must fit in the optional
        // header, and the directory must hold more than two entries.
        size_t entry_offset = count_offset + 4 + kResourceDirectory * 8;
        if (entry_offset + 8 > optional_size ||
            Le32(optional.data() + count_offset) <= kResourceDirectory)
            return false;
        resource_rva_ = Le32(optional.data() + entry_offset);
        if (resource_rva_ == 0)
            return false;

        // Each section header is 40 bytes; its virtual address, raw size and raw file offset lie
        // at 12, 16 and 20.
        std::vector<uint8_t> table(static_cast<size_t>(section_count) * 40);
        if (!source_.ReadAt(pe_offset + 24 + optional_size, table.data(), table.size()))
            return false;
        for (size_t i = 0; i < section_count; ++i) {
            const uint8_t *entry = table.data() + i * 40;
            sections_.push_back({Le32(entry + 12), Le32(entry + 16), Le32(entry + 20)});
        }
        return true;
    }

    // Reads count bytes at a virtual address; they must lie in one section's file data.
    bool ReadRva(uint64_t rva, void *destination, size_t count)
    {
        // The first section whose file data holds the whole range is used; a range that crosses a
        // section's end or lies beyond its raw size fails.
        for (const Section &section : sections_) {
            if (rva < section.virtual_address)
                continue;
            uint64_t inside = rva - section.virtual_address;
            if (inside >= section.raw_size || count > section.raw_size - inside)
                continue;
            return source_.ReadAt(section.raw_offset + inside, destination, count);
        }
        return false;
    }

    // Follows one level of the resource tree: the entry with the given id
    // (any entry when id is all ones). Gives the entry's data field.
    bool FindResourceEntry(uint64_t directory_offset, uint32_t id, uint32_t *data_field)
    {
        uint8_t directory[16];
        if (!ReadRva(resource_rva_ + directory_offset, directory, sizeof(directory)))
            return false;
        // Named entries (count at 12) and numbered entries (count at 14) are both scanned.
        size_t entry_count = static_cast<size_t>(Le16(directory + 12)) + Le16(directory + 14);
        if (entry_count == 0)
            return false;
        std::vector<uint8_t> entries(entry_count * 8);
        if (!ReadRva(resource_rva_ + directory_offset + 16, entries.data(), entries.size()))
            return false;
        for (size_t i = 0; i < entry_count; ++i) {
            uint32_t name = Le32(entries.data() + i * 8);
            // With id UINT32_MAX the first entry is taken whatever its name.
            if (id == UINT32_MAX || ((name & kHighBit) == 0 && name == id)) {
                *data_field = Le32(entries.data() + i * 8 + 4);
                return true;
            }
        }
        return false;
    }

    bool ReadVersion(std::vector<uint8_t> &resource)
    {
        // Type, then name, then the first language; the first two levels are subdirectories.
        uint32_t field = 0;
        if (!FindResourceEntry(0, kResourceTypeVersion, &field) || !(field & kHighBit))
            return false;
        if (!FindResourceEntry(field & ~kHighBit, kVersionInfoName, &field) || !(field & kHighBit))
            return false;
        // The third level must be a leaf: its field is the offset of a data entry from the
        // resource directory's start.
        if (!FindResourceEntry(field & ~kHighBit, UINT32_MAX, &field) || (field & kHighBit))
            return false;

        uint8_t data_entry[16];
        if (!ReadRva(resource_rva_ + static_cast<uint64_t>(field), data_entry, sizeof(data_entry)))
            return false;
        // Unlike the tree's offsets, the data entry holds a full RVA, followed by the data's size.
        uint32_t data_rva = Le32(data_entry);
        uint32_t data_size = Le32(data_entry + 4);

        // The block states its own length (16 bits); take exactly that much.
        uint8_t length_field[2];
        if (data_size < 2 || !ReadRva(data_rva, length_field, sizeof(length_field)))
            return false;
        uint16_t block_length = Le16(length_field);
        // At least 6 covers the block's three 16-bit header words, and the block may not claim
        // more than the data entry's size.
        if (block_length < 6 || block_length > data_size)
            return false;
        resource.resize(block_length);
        return ReadRva(data_rva, resource.data(), block_length);
    }

private:
    ByteSource &source_;
    uint32_t resource_rva_ = 0;
    std::vector<Section> sections_;
};

bool ReadFromSource(ByteSource &source, std::vector<uint8_t> &resource)
{
    PeImage image(source);
    std::vector<uint8_t> found;
    // found is swapped in only on success, so resource keeps its old content when the walk fails.
    if (!image.Open() || !image.ReadVersion(found))
        return false;
    resource.swap(found);
    return true;
}

} // namespace

bool ReadVersionResource(const std::string &path, std::vector<uint8_t> &resource)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    FileSource source(file);
    return ReadFromSource(source, resource);
}

bool ReadVersionResource(const uint8_t *image, size_t size, std::vector<uint8_t> &resource)
{
    MemorySource source(image, size);
    return ReadFromSource(source, resource);
}

bool FindRootValue(const uint8_t *block, size_t size, size_t *offset, size_t *length)
{
    // wLength, wValueLength, wType, then the key "VS_VERSION_INFO" in UTF-16
    // with its NUL, then the value aligned to 32 bits.
    static const char kKey[] = "VS_VERSION_INFO";
    constexpr size_t kKeyUnits = sizeof(kKey); // NUL included
    // The key holds 16 units with its NUL, so 6 + 32 = 38, rounded up to 40.
    constexpr size_t kValueOffset = (6 + kKeyUnits * 2 + 3) & ~size_t(3);
    if (size < 6)
        return false;
    size_t block_length = Le16(block);
    size_t value_length = Le16(block + 2);
    // A block length of at least 40 that fits in size guarantees the key's 16 units at 6..37 can
    // be read.
    if (block_length > size || block_length < kValueOffset)
        return false;
    for (size_t i = 0; i < kKeyUnits; ++i) {
        // Each UTF-16 unit must equal the ASCII character, up to and including the terminating
        // zero.
        if (Le16(block + 6 + i * 2) != static_cast<uint8_t>(kKey[i]))
            return false;
    }
    // The value must end within the block's declared length.
    if (value_length > block_length - kValueOffset)
        return false;
    *offset = kValueOffset;
    *length = value_length;
    return true;
}

} // namespace PeVersion
