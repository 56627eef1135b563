// RdbFile: construction, reset, the type table and the lookups.
#include "RdbFile.h"

#include <algorithm>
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
    first_position_by_id.clear();
    candidates_by_lower_name.clear();
}

void RdbFile::IndexEntry(size_t idx)
{
    // emplace keeps the first position of an id, as the scan would find it.
    first_position_by_id.emplace(files[idx].file_id, idx);
}

void RdbFile::BuildNameIndex()
{
    // Names in ascending id order, each with the first entry of its id: a
    // search then costs one probe, and gives what walking the name map in
    // ascending id order gives.
    std::vector<uint32_t> ids;
    ids.reserve(names.size());
    for (const auto &name : names)
        ids.push_back(name.first);
    std::sort(ids.begin(), ids.end());

    candidates_by_lower_name.clear();
    candidates_by_lower_name.reserve(ids.size());
    for (uint32_t file_id : ids) {
        const size_t idx = FindFileByID(file_id);
        if (idx == SIZE_MAX)
            continue; // a name for an id that no entry has is never returned
        const NameCandidate candidate{idx, files[idx].type_id};
        auto inserted = candidates_by_lower_name.try_emplace(Utils::ToLowerCase(names[file_id]),
                                                             NameCandidates{candidate, {}});
        if (!inserted.second)
            inserted.first->second.more.push_back(candidate);
    }
}

size_t RdbFile::FindFileByID(uint32_t file_id) const
{
    auto it = first_position_by_id.find(file_id);
    return it == first_position_by_id.end() ? SIZE_MAX : it->second;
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

    auto it = candidates_by_lower_name.find(base);
    if (it == candidates_by_lower_name.end())
        return SIZE_MAX;
    const NameCandidates &candidates = it->second;
    if (wanted_type == 0 || candidates.first.type_id == wanted_type)
        return candidates.first.position;
    for (const NameCandidate &candidate : candidates.more) {
        if (candidate.type_id == wanted_type)
            return candidate.position;
    }
    return SIZE_MAX;
}
