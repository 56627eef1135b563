// Damaged data containers: extraction of a raw and of a chunked entry from a
// fuzzed ".bin" must fail cleanly or succeed; a reimport from it must give
// back exactly the bytes reimported.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzWorkspace.h"
#include "FixedMemoryStream.h"
#include "FuzzSink.h"
#include "RdbFile.h"

namespace {

// Appends value as four little-endian bytes, low byte first: 0x563BDEF1 goes out as F1 DE 3B 56.
void PutU32(std::string &out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// An index of three entries in ".bin": raw at 0, chunked at 0, chunked at 16.
std::string FixedIndex()
{
    // The header fields are written exactly as the loader reads them; the values are taken as they
    // stand.
    std::string index = "_DRK0000";
    PutU32(index, 32);
    PutU32(index, 10);
    PutU32(index, 3);
    PutU32(index, 0);
    // "data/" padded with zero bytes to eight, which brings the header to 32 bytes before the
    // first record.
    index += std::string("data/\0\0\0", 8);
    const struct
    {
        const char *address;
        uint32_t flags;
    } entries[] = {{"0@0", 0}, {"0@0", RDB_FLAG_COMPRESSED}, {"10@0", RDB_FLAG_COMPRESSED}};
    uint32_t id = 1;
    for (const auto &e : entries) {
        // The payload counts the address text and its zero byte, so "10@0" gives 5, and the
        // record's size field is 48 plus that.
        const uint32_t payload = static_cast<uint32_t>(strlen(e.address) + 1);
        index += "IDRK";
        index += std::string(4, '\0');
        PutU32(index, 48 + payload);
        PutU32(index, 0);
        PutU32(index, payload);
        PutU32(index, 0);
        PutU32(index, 0);
        PutU32(index, 0);
        PutU32(index, 0);
        // Ids run 1, 2, 3 in the order of the entries.
        PutU32(index, id++);
        PutU32(index, 0x563BDEF1);
        PutU32(index, e.flags);
        index += e.address;
        index.push_back('\0');
        // Pads each record to a multiple of four: "0@0" makes 48 + 4 = 52 bytes, already aligned,
        // while "10@0" makes 53 bytes, padded to 56.
        while (index.size() % 4)
            index.push_back('\0');
    }
    return index;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once per process, since the index does not depend on the input.
    static const std::string index = FixedIndex();
    FuzzWorkspace &ws = FuzzWorkspace::Get();
    // "wb" truncates, so each run starts with an empty ".bin_9" and no reimport from an earlier
    // run is left in it.
    ws.Write("x.rdb.bin", std::string(reinterpret_cast<const char *>(data), size));
    ws.Write("x.rdb.bin_9", "");

    RdbFile rdb(ws.Path("x.rdb"));
    // The fixed index has nothing from the input in it, so a failed load aborts.
    if (!rdb.Load(reinterpret_cast<const uint8_t *>(index.data()), index.size()))
        abort();
    for (size_t i = 0; i < rdb.GetNumFiles(); i++) {
        FuzzSink out;
        // The result is not checked: only a crash or a sanitizer report counts here.
        rdb.ExtractFile(i, &out, true);
    }

    if (!rdb.SetWriteBin(ws.Path("x.rdb.bin_9"), -1, 9))
        abort();
    // sizeof counts the terminating zero, so that byte is reimported and compared too.
    uint8_t replacement[] = "replacement data, replacement data, replacement data";
    for (size_t i = 0; i < rdb.GetNumFiles(); i++) {
        FixedMemoryStream input(replacement, sizeof(replacement));
        if (!rdb.ReimportFile(i, &input))
            continue;
        FuzzSink out;
        // A reimport that succeeded must extract back with exactly the size and the bytes given.
        if (!rdb.ExtractFile(i, &out, true) || out.GetSize() != sizeof(replacement) ||
            memcmp(out.bytes().data(), replacement, sizeof(replacement)) != 0)
            abort();
    }
    return 0;
}
