#include "FileOverwrite.h"

#include <cerrno>
#include <cstddef>

#include "platform.h"

namespace {

uint64_t overwrite_failure_after = UINT64_MAX;

} // namespace

void file_write::SetOverwriteFailureForTesting(uint64_t bytes)
{
    overwrite_failure_after = bytes;
}

bool file_write::OverwriteFile(FILE *file, const void *buf, uint64_t size, uint64_t &written)
{
    written = 0;
    if (fseeko(file, 0, SEEK_SET) != 0)
        return false;
    uint64_t count = size;
    const uint64_t fail_after = overwrite_failure_after;
    overwrite_failure_after = UINT64_MAX;
    if (fail_after < count)
        count = fail_after;
    written = count != 0 ? fwrite(buf, 1, static_cast<size_t>(count), file) : 0;
    if (written != size) {
        if (written == count)
            errno = EIO; // the failure a test asked for
        return false;
    }
    return platform::SetFileLength(file, size) && platform::FlushToDisk(file);
}
