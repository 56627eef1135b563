// RdbFile: construction, reset, the type table and the lookups.
#include "RdbFile.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

#include "FileStream.h"
#include "UtilsNumber.h"
#include "UtilsString.h"

namespace {

// Type id to file extension. Fixed constants of the archive format.
const std::map<uint32_t, std::string> files_extensions = {
    {0x0BD05B27, ".mit"},     {0x0D34474D, ".srst"},       {0x17614AF5, ".g1mx"},
    {0x1FDCAA40, ".kidstask"}, {0x20A6A0BB, ".kidsobjdb"}, {0x27BC54B7, ".rigbin"},
    {0x4D0102AC, ".g1em"},    {0x4F16D0EF, ".kts"},        {0x5153729B, ".mtl"},
    {0x54738C76, ".g1co"},    {0x5599AA51, ".kscl"},       {0x563BDEF1, ".g1m"},
    {0x56D8DEDA, ".sid"},     {0x5C3E543C, ".swg"},        {0x6FA91671, ".g1a"},
    {0x757347E0, ".bpo"},     {0x786DCD84, ".g1n"},        {0x79C724C2, ".g1p"},
    {0x7BCD279F, ".g1s"},     {0x9CB3A4B6, ".oidex"},      {0xA027E46B, ".mov"},
    {0xA8D88566, ".g1cox"},   {0xAFBEC60C, ".g1t"},        {0xB097D41F, ".g1e"},
    {0xB0A14534, ".sgcbin"},  {0xB1630F51, ".kidsrender"}, {0xBBD39F2D, ".srsa"},
    {0xBBF9B49D, ".grp"},     {0xBE144B78, ".ktid"},       {0xBF6B52C7, ".name"},
    {0xD7F47FB1, ".efpl"},    {0xDBCB74A9, ".oid"},        {0xF20DE437, ".texinfo"},
};

} // namespace

const std::string *RdbFile::GetExtensionByType(uint32_t type_id)
{
    auto it = files_extensions.find(type_id);
    return it == files_extensions.end() ? nullptr : &it->second;
}

std::string RdbFile::MakeBinSuffix(int32_t bin_index, int32_t bin_subindex)
{
    // Numbers in decimal, taken as signed and widened with their sign.
    std::string suffix = ".bin";
    if (bin_index != -1)
        suffix += Utils::UnsignedToString(static_cast<uint64_t>(static_cast<int64_t>(bin_index)));
    if (bin_subindex != -1)
        suffix += "_" + Utils::UnsignedToString(static_cast<uint64_t>(static_cast<int64_t>(bin_subindex)));
    return suffix;
}

RdbFile::RdbFile() : RdbFile(std::string())
{
}

RdbFile::RdbFile(const std::string &rdb_path) : rdb_path(rdb_path)
{
}

RdbFile::~RdbFile()
{
    ClearContainers();
}

void RdbFile::ClearContainers()
{
    // write_bin is one of these streams; it is never deleted on its own.
    for (auto &bin : bins)
        delete bin.second;
    bins.clear();
    write_bin = nullptr;
}

void RdbFile::Reset()
{
    files.clear();
    ClearContainers();
    names.clear();
    header_word = 0;
    index_on_disk = RdbIndexFingerprint();
    positions_by_id = {};
    id_directory = {};
    ids_indexed = false;
    keys_by_name_hash = {};
    name_directory = {};
    names_indexed = false;
    external_identities.reset();
}

namespace {

// Lower-cases text as Utils::ToLowerCase does (ASCII letters only), into out.
void LowerInto(std::string_view text, std::string *out)
{
    out->assign(text.data(), text.size());
    for (char &c : *out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

bool EqualsLowered(const std::string &name, std::string_view lower)
{
    if (name.size() != lower.size())
        return false;
    for (size_t i = 0; i < lower.size(); i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

uint64_t NameHash(std::string_view lower)
{
    // Mixed, so that the top bits that pick a directory slot are spread too.
    uint64_t h = std::hash<std::string_view>()(lower);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// Bits of a directory over n sorted rows: about one row per slot.
unsigned DirectoryBits(size_t n)
{
    unsigned bits = 1;
    while (bits < 24 && (size_t{1} << bits) < n)
        bits++;
    return bits;
}

// directory[s] = the first row whose key's top bits are s or more, so that
// the rows of slot s are [directory[s], directory[s + 1]).
template <typename Rows, typename TopBits>
void MakeDirectory(const Rows &rows, unsigned bits, TopBits top_bits, std::vector<uint32_t> *directory)
{
    const size_t slots = size_t{1} << bits;
    directory->assign(slots + 1, static_cast<uint32_t>(rows.size()));
    size_t row = 0;
    for (size_t slot = 0; slot < slots; slot++) {
        while (row < rows.size() && top_bits(rows[row]) < slot)
            row++;
        (*directory)[slot] = static_cast<uint32_t>(row);
    }
}

} // namespace

void RdbFile::IndexIds() const
{
    // A sorted list, not a hash: no choice of ids makes it slow.
    positions_by_id.clear();
    if (files.size() < UINT32_MAX) {
        positions_by_id.reserve(files.size());
        for (size_t i = 0; i < files.size(); i++)
            positions_by_id.push_back({files[i].file_id, static_cast<uint32_t>(i)});
        std::sort(positions_by_id.begin(), positions_by_id.end(), [](const IdPosition &a, const IdPosition &b) {
            return a.file_id != b.file_id ? a.file_id < b.file_id : a.position < b.position;
        });
        const unsigned bits = DirectoryBits(positions_by_id.size());
        MakeDirectory(positions_by_id, bits, [bits](const IdPosition &row) { return row.file_id >> (32 - bits); },
                      &id_directory);
    }
    ids_indexed = true;
}

void RdbFile::IndexNames() const
{
    keys_by_name_hash.clear();
    keys_by_name_hash.reserve(names.size());
    std::string lower;
    for (const auto &name : names) {
        const size_t idx = FindFileByID(name.first);
        if (idx == SIZE_MAX)
            continue; // a name for an id that no entry has is never returned
        LowerInto(name.second, &lower);
        keys_by_name_hash.push_back({NameHash(lower), name.first, files[idx].type_id, idx, &name.second});
    }
    // Equal hashes in ascending id order: a search then visits the names in
    // the order of an ascending-id walk over the name map.
    std::sort(keys_by_name_hash.begin(), keys_by_name_hash.end(), [](const NameKey &a, const NameKey &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.file_id < b.file_id;
    });
    const unsigned bits = DirectoryBits(keys_by_name_hash.size());
    MakeDirectory(keys_by_name_hash, bits, [bits](const NameKey &row) { return row.hash >> (64 - bits); },
                  &name_directory);
    names_indexed = true;
}

size_t RdbFile::FindFileByID(uint32_t file_id) const
{
    if (!ids_indexed)
        IndexIds();
    if (files.size() >= UINT32_MAX) {
        for (size_t i = 0; i < files.size(); i++) {
            if (files[i].file_id == file_id)
                return i;
        }
        return SIZE_MAX;
    }
    // Within the id's slot (clustered ids share one: still a binary search).
    const unsigned bits = DirectoryBits(positions_by_id.size());
    const size_t slot = file_id >> (32 - bits);
    const auto end = positions_by_id.begin() + id_directory[slot + 1];
    auto it = std::lower_bound(positions_by_id.begin() + id_directory[slot], end, file_id,
                               [](const IdPosition &a, uint32_t id) { return a.file_id < id; });
    return it != end && it->file_id == file_id ? it->position : SIZE_MAX;
}

// Type id of an extension already lower-cased and beginning with '.'.
static uint32_t TypeOfLowerExtension(std::string_view extension)
{
    static const std::unordered_map<std::string_view, uint32_t> types_by_extension = [] {
        std::unordered_map<std::string_view, uint32_t> map;
        for (const auto &row : files_extensions)
            map.emplace(row.second, row.first);
        return map;
    }();
    auto it = types_by_extension.find(extension);
    return it == types_by_extension.end() ? 0 : it->second;
}

uint32_t RdbFile::GetTypeByExtension(const std::string &extension) const
{
    std::string wanted = Utils::ToLowerCase(extension);
    if (wanted.empty() || wanted[0] != '.')
        wanted.insert(wanted.begin(), '.');
    return TypeOfLowerExtension(wanted);
}

bool RdbFile::MatchesType(size_t idx, uint32_t type_id) const
{
    return idx < files.size() && files[idx].type_id == type_id;
}

size_t RdbFile::FindFileByName(const std::string &name) const
{
    // The lower-cased name, then cut to its base when it ends in a known extension.
    std::string base = Utils::ToLowerCase(name);
    uint32_t wanted_type = 0;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) {
        wanted_type = TypeOfLowerExtension(std::string_view(base).substr(dot));
        if (wanted_type != 0)
            base.resize(dot);
    }

    // The first name, in ascending id order, that equals the base and whose
    // id has an entry of the wanted type.
    if (!names_indexed)
        IndexNames();
    const uint64_t hash = NameHash(base);
    const unsigned bits = DirectoryBits(keys_by_name_hash.size());
    const size_t slot = static_cast<size_t>(hash >> (64 - bits));
    const auto end = keys_by_name_hash.begin() + name_directory[slot + 1];
    auto it = std::lower_bound(keys_by_name_hash.begin() + name_directory[slot], end, hash,
                               [](const NameKey &a, uint64_t h) { return a.hash < h; });
    for (; it != end && it->hash == hash; ++it) {
        if ((wanted_type == 0 || it->type_id == wanted_type) && EqualsLowered(*it->name, base))
            return it->position;
    }
    return SIZE_MAX;
}
