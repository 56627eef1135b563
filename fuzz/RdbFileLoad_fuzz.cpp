// Damaged archives: the index, the containers with their name tables and the
// names looked up all come from the input. Load must fail cleanly or succeed;
// an index that loads must save and load back to the same bytes, and the
// lookups by id and by name must give what plain walks over the loaded
// entries and names give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzArchive.h"
#include "FuzzWorkspace.h"

using namespace fuzz_archive;

namespace {

constexpr size_t kMaxNamesChecked = 64;

void ExpectSamePosition(const char *lookup, const std::string &key, size_t got, size_t walked)
{
    if (got == walked)
        return;
    fprintf(stderr, "%s(\"%s\") gave %zu, the walk %zu\n", lookup, key.c_str(), got, walked);
    abort();
}

void CheckRoundTrip(OpenRdb &rdb, const std::string &rdb_path)
{
    uint64_t first_size = 0;
    uint8_t *first = rdb.Save(&first_size);
    if (!first)
        abort();
    OpenRdb again(rdb_path);
    if (!again.Load(first, first_size))
        abort();
    uint64_t second_size = 0;
    uint8_t *second = again.Save(&second_size);
    if (!second || second_size != first_size || memcmp(first, second, first_size) != 0)
        abort();
    delete[] first;
    delete[] second;
}

// Names worth asking for: the input's own, and each stored name as typed
// by a user, in other letter case, with its type's extension or another.
std::vector<std::string> Queries(const Image &image, const NameWalk &walk, const OpenRdb &rdb)
{
    std::vector<std::string> queries = image.queries;
    size_t checked = 0;
    for (const auto &name_of_id : walk.Names()) {
        if (checked++ == kMaxNamesChecked)
            break;
        const std::string &name = name_of_id.second;
        queries.push_back(name);
        queries.push_back(Upper(name));
        queries.push_back(name + ".");
        queries.push_back(name + ".xyz");
        queries.push_back(name + ".g1t");
        const size_t position = FirstWithId(rdb, name_of_id.first);
        if (position != SIZE_MAX) {
            if (const char *extension = ExtensionOfType(rdb.Entries()[position].type_id)) {
                queries.push_back(name + extension);
                queries.push_back(Upper(name + extension));
            }
        }
    }
    return queries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Image image = ParseImage(data, size);
    FuzzWorkspace &ws = FuzzWorkspace::Get();
    ws.FreshFolder("run");
    const std::string rdb_path = LayOut(image, "run");

    OpenRdb rdb(rdb_path);
    if (!rdb.LoadString(image.index))
        return 0;
    CheckRoundTrip(rdb, rdb_path);

    for (const RdbEntry &entry : rdb.Entries())
        ExpectSamePosition("FindFileByID", HexId(entry.file_id), rdb.FindFileByID(entry.file_id),
                           FirstWithId(rdb, entry.file_id));

    const NameWalk walk(rdb);
    for (const std::string &query : Queries(image, walk, rdb))
        ExpectSamePosition("FindFileByName", query, rdb.FindFileByName(query), walk.Find(query));
    return 0;
}
