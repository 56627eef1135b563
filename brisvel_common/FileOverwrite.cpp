/*
 * The in-place overwrite shares two file-scope test switches with the setters below: writes from
 * offset 0, cuts the file to the new size, then flushes to disk, with optional test-forced short
 * writes and process stops between steps.
 */
#include "FileOverwrite.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform.h"

namespace {

uint64_t overwrite_failure_after = UINT64_MAX;
file_write::RewriteStop stop_at = file_write::RewriteStop::none;

} // namespace

void file_write::SetOverwriteFailureForTesting(uint64_t bytes)
{
    overwrite_failure_after = bytes;
}

void file_write::SetRewriteStopForTesting(RewriteStop step)
{
    stop_at = step;
}

bool file_write::StopIsAskedForTesting(RewriteStop step)
{
    return stop_at != RewriteStop::none && stop_at == step;
}

void file_write::StopForTesting()
{
    std::_Exit(kStoppedForTesting);
}

bool file_write::OverwriteFile(FILE *file, const void *buf, uint64_t size, uint64_t &written)
{
    written = 0;
    if (fseeko(file, 0, SEEK_SET) != 0)
        return false;
    uint64_t count = size;
    // Read once and reset, so a forced failure hits only the next overwrite.
    const uint64_t fail_after = overwrite_failure_after;
    overwrite_failure_after = UINT64_MAX;
    if (fail_after < count)
        count = fail_after;
    if (StopIsAskedForTesting(RewriteStop::target_midway)) {
        // A kill or a power cut tears a write at a page of the file.
        uint64_t half = count / 2 - count / 2 % 4096;
        if (half == 0 && count > 4096)
            half = 4096;
        fwrite(buf, 1, static_cast<size_t>(half), file);
        fflush(file);
        StopForTesting();
    }
    written = count != 0 ? fwrite(buf, 1, static_cast<size_t>(count), file) : 0;
    if (written != size) {
        // A short count equal to the capped count means the test cap caused it, not the system.
        if (written == count)
            errno = EIO; // the failure a test asked for
        return false;
    }
    // Drops any old tail left when the new content is shorter.
    if (!platform::SetFileLength(file, size))
        return false;
    StopHereIfAskedForTesting(RewriteStop::target_written);
    return platform::FlushToDisk(file);
}
