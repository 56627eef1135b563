// The in-place overwrite of a whole-file write, for files that must keep their
// identity (other hard links, a file we may not replace): one step above the
// platform seam, the same on every system. Also the switches that let a test
// make it fail or stop the process at one of its steps.
#ifndef BRISVEL_FILE_OVERWRITE_H
#define BRISVEL_FILE_OVERWRITE_H

#include <cstdint>
#include <cstdio>

namespace file_write {

// Writes size bytes from the start of the open file, sets its length to size
// and puts it on disk. written receives how many bytes reached the file.
// False with errno set.
bool OverwriteFile(FILE *file, const void *buf, uint64_t size, uint64_t &written);

// Lets a test make the next in-place overwrite fail after `bytes` bytes (all
// ones: no failure), since a reserved size keeps a real write from failing.
void SetOverwriteFailureForTesting(uint64_t bytes);

// Steps of a rewrite at which a test can have the process end at once, as a
// kill or a power cut would end it.
enum class RewriteStop
{
    none,
    copy_created,      // the copy's file made, nothing written into it yet
    copy_midway,       // half the copy of the old content written
    copy_made,         // the copy on disk, the target not yet touched
    target_midway,     // about half the new content (whole 4 KiB pages) written over the target
    target_written,    // all of it written, not yet put on disk
    before_commit,     // the target on disk, the copy not yet removed
    temporary_written, // a replacement's temporary written, not yet swapped in
};
// The process ends with kStoppedForTesting at that step of the next rewrites.
void SetRewriteStopForTesting(RewriteStop step);
constexpr int kStoppedForTesting = 86;
bool StopIsAskedForTesting(RewriteStop step);
// Ends the process at once, without flushing or unwinding anything.
[[noreturn]] void StopForTesting();
inline void StopHereIfAskedForTesting(RewriteStop step)
{
    if (StopIsAskedForTesting(step))
        StopForTesting();
}

} // namespace file_write

#endif
