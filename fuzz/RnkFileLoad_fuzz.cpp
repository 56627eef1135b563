// Damaged name tables: the record search must stay inside the data and never
// reserve more than the data can hold.
#include <cstdint>
#include <cstdlib>

#include "RnkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RnkFile table;
    if (!table.Load(data, size))
        return 0;
    for (const auto &record : table.records) {
        for (const std::string &s : record.second) {
            if (get_file_name(s).size() > s.size())
                abort();
        }
    }
    return 0;
}
