// Damaged index files: Load must fail cleanly or succeed, never read outside
// the data; an index that loads must save and load back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "RdbFile.h"
#include "FuzzWorkspace.h"

namespace {

// Containers for the suffixes a mutated index most likely names, each with
// a small raw record and a name table so that loading reads them.
const std::string &ArchivePath()
{
    static const std::string path = [] {
        FuzzWorkspace &ws = FuzzWorkspace::Get();
        std::string record = FuzzWorkspace::NameTableRecord();
        for (const char *suffix : {".bin", ".bin3", ".bin_9", ".bin2_5"})
            ws.Write(std::string("a.rdb") + suffix, record);
        return ws.Path("a.rdb");
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RdbFile rdb(ArchivePath());
    if (!rdb.Load(data, size))
        return 0;

    uint64_t first_size = 0;
    uint8_t *first = rdb.Save(&first_size);
    if (!first)
        abort();
    RdbFile again(ArchivePath());
    if (!again.Load(first, first_size))
        abort();
    uint64_t second_size = 0;
    uint8_t *second = again.Save(&second_size);
    if (!second || second_size != first_size || memcmp(first, second, first_size) != 0)
        abort();
    delete[] first;
    delete[] second;

    for (size_t i = 0; i < rdb.GetNumFiles() && i < 4; i++)
        rdb.FindFileByName("name" + std::to_string(i));
    return 0;
}
