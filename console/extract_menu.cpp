/*
 * Runs the extract menu. It reads an option and makes the bulk folder. Option 3 extracts one
 * entry, found by typed hex id or by name, into the index's folder. Options 1 and 2 loop over all
 * entries, or only those whose type matches a typed extension, inside one extract batch and into
 * the bulk folder. The folder helpers derive every output path from the index path alone.
 */
#include "extract_menu.h"

#include <cstddef>

#include "RdbFile.h"
#include "Utils.h"
#include "console_input.h"
#include "debug.h"

namespace {

// The no-match value that the Find results are compared with.
constexpr size_t kNotFound = static_cast<size_t>(-1);
// A file id has 32 bits: more digits than this cannot be one.
constexpr size_t kMaxHexDigits = 8;
// Longest name or extension accepted at the prompts.
constexpr size_t kMaxTypedLine = 1023;

// An overlong line is reported and gives false, so the caller ends its option with -1; otherwise
// both ends are trimmed.
bool ReadTrimmedLine(std::string *line)
{
    if (!ReadLine(line, kMaxTypedLine)) {
        DebugPrintf("The typed line is too long (more than %zu characters) and was ignored.\n", kMaxTypedLine);
        return false;
    }
    Utils::TrimString(*line, true, true);
    return true;
}

int ExtractOne(RdbFile &rdb, const std::string &rdb_path)
{
    UserPrintf("Specify the filename or the filename hash of the file to extract.\n");
    std::string name;
    if (!ReadTrimmedLine(&name))
        return -1;

    size_t idx;
    uint32_t file_id;
    // "0x1A2B.g1m" is taken as the id 0x1a2b; any other text is looked up as a file name.
    if (get_hex_name(name, &file_id)) {
        idx = rdb.FindFileByID(file_id);
        if (idx == kNotFound) {
            DebugPrintf("Failed to find a file with filename hash of 0x%08x\n", file_id);
            return -1;
        }
    } else {
        idx = rdb.FindFileByName(name);
        if (idx == kNotFound) {
            DebugPrintf("Failed to find a file with that filename.\n");
            return -1;
        }
    }

    // A failed extraction is only printed; the option still counts as run to its end and returns
    // 0.
    if (rdb.ExtractFile(idx, get_single_file_folder(rdb_path), false))
        UserPrintf("File succesfully extracted.\n");
    else
        DebugPrintf("Failed to extract file.\n");
    return 0;
}

// Keeps the extractions of one bulk run in one batch, on every way out.
class ExtractBatchScope
{
public:
    // The constructor begins the batch and the destructor ends it, whether the loop finishes or
    // unwinds.
    explicit ExtractBatchScope(RdbFile &rdb) : rdb_(rdb) { rdb_.BeginExtractBatch(); }
    ~ExtractBatchScope() { rdb_.EndExtractBatch(); }
    ExtractBatchScope(const ExtractBatchScope &) = delete;
    ExtractBatchScope &operator=(const ExtractBatchScope &) = delete;

private:
    RdbFile &rdb_;
};

// type_id 0 with by_type clear extracts every entry.
int ExtractMany(RdbFile &rdb, const std::string &bulk_folder, bool by_type, uint32_t type_id)
{
    const size_t count = rdb.GetNumFiles();
    ExtractBatchScope batch(rdb);
    size_t extracted = 0;
    for (size_t i = 0; i < count; i++) {
        // Progress is printed only for the full extraction; by type, entries that do not match are
        // passed over silently.
        if (!by_type)
            UserPrintf("Extracting %zu/%zu\n", i + 1, count);
        else if (!rdb.MatchesType(i, type_id))
            continue;

        if (rdb.ExtractFile(i, bulk_folder, false))
            extracted++;
        else
            DebugPrintf("(Skipped entry %zu\n", i);
    }

    if (by_type)
        UserPrintf("%zu files extracted.\n", extracted);
    else
        UserPrintf("All files extracted.\n");
    return 0;
}

} // namespace

bool get_hex_name(const std::string &text, uint32_t *file_id)
{
    // A bare "0x" has no digits, so it is not an id.
    if (!Utils::BeginsWith(text, "0x", false) || text.size() == 2)
        return false;

    uint32_t value = 0;
    size_t digits = 0;
    // Digits stop at the first '.': for "0xFF.g1t" the loop reads F and F, then stops, giving 255.
    for (size_t i = 2; i < text.size() && text[i] != '.'; i++) {
        char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        // A ninth digit would shift the top nibble out of 32 bits, so the text is refused instead.
        if (++digits > kMaxHexDigits)
            return false;
        value = (value << 4) | digit;
    }

    *file_id = value;
    return true;
}

std::string get_base_folder(const std::string &rdb_path)
{
    // A bare name such as "data.rdb" has no directory part, so the current folder is used.
    if (rdb_path.find('/') == std::string::npos)
        return "./";
    return Utils::GetDirNameString(rdb_path);
}

std::string get_bulk_folder(const std::string &rdb_path)
{
    std::string stem = Utils::GetFileNameString(rdb_path);
    // "data.rdb" gives the folder "data/"; a name without a dot, such as "data", gives
    // "data_extracted/" so that it cannot collide with the index itself.
    size_t dot = stem.rfind('.');
    if (dot == std::string::npos)
        stem += "_extracted";
    else
        stem.erase(dot);
    return Utils::MakePathString(get_base_folder(rdb_path), stem) + "/";
}

std::string get_single_file_folder(const std::string &rdb_path)
{
    std::string folder = get_base_folder(rdb_path);
    // The separator is added only when missing, so a file name can be appended directly.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

int extract_menu(RdbFile &rdb, const std::string &rdb_path)
{
    UserPrintf("Now select the desired extract option\n");
    UserPrintf("1) Extract all contents\n");
    UserPrintf("2) Extract contents by type\n");
    UserPrintf("3) Extract specific file\n");

    char option = ReadChoice("123");
    // This drops the rest of the line, so the Enter after the digit does not reach the next
    // prompt.
    DiscardPendingInput();

    const std::string bulk_folder = get_bulk_folder(rdb_path);
    (void)Utils::Mkdir(bulk_folder); // not examined: the extractions create it if need be

    if (option == '3')
        return ExtractOne(rdb, rdb_path);

    if (option == '2') {
        UserPrintf("Specify the extension of the content you want to extract (.g1m, .g1t, etc): ");
        std::string extension;
        if (!ReadTrimmedLine(&extension))
            return -1;
        if (extension.empty()) {
            DebugPrintf("Error: no type was specified.\n");
            return -1;
        }
        uint32_t type_id = rdb.GetTypeByExtension(extension);
        // 0 is the result for an unknown extension; it is refused before any batch begins.
        if (type_id == 0) {
            DebugPrintf("\"%s\" is not a valid Velmor file type.\n", extension.c_str());
            return -1;
        }
        UserPrintf("Extracting...\n");
        return ExtractMany(rdb, bulk_folder, true, type_id);
    }

    // Option '1': every entry, with no type filter.
    return ExtractMany(rdb, bulk_folder, false, 0);
}
