// Reading the version resource of arbitrary bytes must fail cleanly or give a
// block that stays inside the image; the sanitizers catch any access outside.
#include "PeVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> block;
    if (!PeVersion::ReadVersionResource(data, size, block))
        return 0;
    if (block.size() > size || block.size() > 0xFFFF)
        abort();
    size_t offset = 0, length = 0;
    if (PeVersion::FindRootValue(block.data(), block.size(), &offset, &length) &&
        offset + length > block.size())
        abort();
    return 0;
}
