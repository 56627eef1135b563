// An RdbFile whose members tests can look at.
#ifndef TESTS_SUPPORT_RDBPROBE_H
#define TESTS_SUPPORT_RDBPROBE_H

#include <string>
#include <unordered_map>
#include <vector>

#include "FileStream.h"
#include "RdbFile.h"

class RdbProbe : public RdbFile
{
public:
    using RdbFile::RdbFile;

    const std::vector<RdbEntry> &entries() const { return files; }
    const RdbEntry &entry(size_t idx) const { return files.at(idx); }
    size_t bin_count() const { return bins.size(); }
    bool has_bin(const std::string &suffix) const { return bins.count(suffix) != 0; }
    const std::unordered_map<uint32_t, std::string> &name_map() const { return names; }
    uint32_t header_value() const { return header_word; }
    bool has_write_bin() const { return write_bin != nullptr; }
    // The write container's size as its stream counts it (buffered bytes included).
    uint64_t write_bin_size() const { return write_bin ? write_bin->GetSize() : 0; }
    int32_t write_index() const { return write_bin_index; }
    int32_t write_subindex() const { return write_bin_subindex; }
    const std::string &path() const { return rdb_path; }

    bool LoadBytes(const std::vector<uint8_t> &bytes) { return Load(bytes.data(), bytes.size()); }

    std::vector<uint8_t> SaveBytes()
    {
        uint64_t size = 0;
        uint8_t *buf = Save(&size);
        std::vector<uint8_t> out;
        if (buf)
            out.assign(buf, buf + size);
        delete[] buf;
        return out;
    }

    // Puts a stream of the test's own in place of the container under suffix;
    // the object owns it from then on.
    void put_bin(const std::string &suffix, FileStream *stream)
    {
        auto old = bins.find(suffix);
        if (old != bins.end()) {
            if (write_bin == old->second)
                write_bin = nullptr;
            delete old->second;
        }
        bins[suffix] = stream;
    }
};

#endif
