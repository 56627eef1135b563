// The archive a fuzz input describes (index, containers, external files and
// names to look up, split at a marker) laid out in a folder, and the plain
// walks over the loaded entries and names that the lookups must agree with.
#ifndef FUZZ_FUZZARCHIVE_H
#define FUZZ_FUZZARCHIVE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FuzzWorkspace.h"
#include "RdbFile.h"
#include "TypeTableRows.h"

namespace fuzz_archive {

// Parts of an input, split at kMarker:
//   0      the index
//   1..4   the containers ".bin", ".bin3", ".bin_9", ".bin2_5"; a missing
//          part holds a small name table
//   5      names to look up, one a line
//   6...   external files: a 4-byte little-endian file id, then the bytes
const std::string kMarker = "\xFFPART\xFF";
const char *const kContainers[] = {".bin", ".bin3", ".bin_9", ".bin2_5"};
constexpr size_t kContainerCount = sizeof(kContainers) / sizeof(kContainers[0]);

struct Image
{
    std::string index;
    std::string containers[kContainerCount];
    std::vector<std::string> queries;
    std::vector<std::pair<uint32_t, std::string>> externals;
};

inline uint32_t GetU32(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

inline Image ParseImage(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t at = input.find(kMarker, start);
        parts.push_back(input.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + kMarker.size();
    }

    Image image;
    image.index = parts[0];
    for (size_t i = 0; i < kContainerCount; i++)
        image.containers[i] = i + 1 < parts.size() ? parts[i + 1] : FuzzWorkspace::NameTableRecord();
    if (parts.size() > 5) {
        const std::string &lines = parts[5];
        for (size_t start = 0; start <= lines.size();) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos)
                end = lines.size();
            image.queries.push_back(lines.substr(start, end - start));
            start = end + 1;
        }
    }
    for (size_t i = 6; i < parts.size(); i++) {
        if (parts[i].size() >= 4)
            image.externals.emplace_back(GetU32(parts[i], 0), parts[i].substr(4));
    }
    return image;
}

inline std::string HexId(uint32_t file_id)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", file_id);
    return text;
}

// Writes the image's files into folder (below the workspace root) as the
// archive "x.rdb"; returns the index path.
inline std::string LayOut(const Image &image, const std::string &folder)
{
    FuzzWorkspace &ws = FuzzWorkspace::Get();
    ws.Write(folder + "/x.rdb", image.index);
    for (size_t i = 0; i < kContainerCount; i++)
        ws.Write(folder + "/x.rdb" + kContainers[i], image.containers[i]);
    for (const auto &external : image.externals)
        ws.Write(folder + "/data/" + HexId(external.first) + ".file", external.second);
    return ws.Path(folder + "/x.rdb");
}

// An RdbFile whose entries and names the checks can read.
class OpenRdb : public RdbFile
{
public:
    using RdbFile::RdbFile;
    const std::vector<RdbEntry> &Entries() const { return files; }
    const std::unordered_map<uint32_t, std::string> &Names() const { return names; }
    bool LoadString(const std::string &bytes)
    {
        return Load(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
};


inline std::string Lower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

inline std::string Upper(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Type of an extension text exactly as the table spells it; 0 for none.
inline uint32_t TypeOfExtension(const std::string &extension)
{
    for (const auto &row : kTypeTableRows) {
        if (extension == row.second)
            return row.first;
    }
    return 0;
}

inline const char *ExtensionOfType(uint32_t type_id)
{
    for (const auto &row : kTypeTableRows) {
        if (row.first == type_id)
            return row.second;
    }
    return nullptr;
}

// First position with the id, walking the entries from the start.
inline size_t FirstWithId(const OpenRdb &rdb, uint32_t file_id)
{
    const std::vector<RdbEntry> &entries = rdb.Entries();
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].file_id == file_id)
            return i;
    }
    return SIZE_MAX;
}

// The by-name lookup done the plain way: the names in ascending id order,
// each lower-cased and compared with the wanted base, the first entry of a
// matching id taken when there is one and its type is the one wanted.
class NameWalk
{
public:
    explicit NameWalk(const OpenRdb &rdb) : rdb_(rdb), names_(rdb.Names().begin(), rdb.Names().end())
    {
        std::sort(names_.begin(), names_.end());
    }

    const std::vector<std::pair<uint32_t, std::string>> &Names() const { return names_; }

    size_t Find(const std::string &name) const
    {
        std::string base = Lower(name);
        uint32_t wanted = 0;
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos) {
            wanted = TypeOfExtension(base.substr(dot));
            if (wanted != 0)
                base.resize(dot);
        }
        for (const auto &name_of_id : names_) {
            if (Lower(name_of_id.second) != base)
                continue;
            const size_t position = FirstWithId(rdb_, name_of_id.first);
            if (position == SIZE_MAX)
                continue;
            if (wanted != 0 && rdb_.Entries()[position].type_id != wanted)
                continue;
            return position;
        }
        return SIZE_MAX;
    }

private:
    const OpenRdb &rdb_;
    std::vector<std::pair<uint32_t, std::string>> names_;
};

} // namespace fuzz_archive

#endif
