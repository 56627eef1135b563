// RdbFile: construction, reset, the type table and the lookups.
#include "RdbFile.h"

#include <algorithm>
#include <map>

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
    ids_by_lower_name.clear();
}

void RdbFile::IndexEntry(size_t idx)
{
    // emplace keeps the first position of an id, as the scan would find it.
    first_position_by_id.emplace(files[idx].file_id, idx);
}

void RdbFile::BuildNameIndex()
{
    ids_by_lower_name.clear();
    ids_by_lower_name.reserve(names.size());
    for (const auto &name : names)
        ids_by_lower_name[Utils::ToLowerCase(name.second)].push_back(name.first);
    // A name shared by several ids is tried in ascending id order.
    for (auto &item : ids_by_lower_name)
        std::sort(item.second.begin(), item.second.end());
}

size_t RdbFile::FindFileByID(uint32_t file_id) const
{
    auto it = first_position_by_id.find(file_id);
    return it == first_position_by_id.end() ? SIZE_MAX : it->second;
}

uint32_t RdbFile::GetTypeByExtension(const std::string &extension) const
{
    std::string wanted = Utils::ToLowerCase(extension);
    if (wanted.empty() || wanted[0] != '.')
        wanted.insert(wanted.begin(), '.');
    for (const auto &row : files_extensions) {
        if (row.second == wanted)
            return row.first;
    }
    return 0;
}

bool RdbFile::MatchesType(size_t idx, uint32_t type_id) const
{
    return idx < files.size() && files[idx].type_id == type_id;
}

size_t RdbFile::FindFileByName(const std::string &name) const
{
    std::string lower = Utils::ToLowerCase(name);
    std::string base = lower;
    uint32_t wanted_type = 0;

    size_t dot = lower.rfind('.');
    if (dot != std::string::npos) {
        uint32_t type_id = GetTypeByExtension(lower.substr(dot));
        if (type_id != 0) {
            base = lower.substr(0, dot);
            wanted_type = type_id;
        }
    }

    // The same answer as walking the name map in ascending id order.
    auto it = ids_by_lower_name.find(base);
    if (it == ids_by_lower_name.end())
        return SIZE_MAX;
    for (uint32_t file_id : it->second) {
        size_t idx = FindFileByID(file_id);
        if (idx == SIZE_MAX)
            continue;
        if (wanted_type != 0 && files[idx].type_id != wanted_type)
            continue;
        return idx;
    }
    return SIZE_MAX;
}
