// The copy of a file's old content that an in-place rewrite keeps until the new
// content is on disk, and that a later run puts back when the rewrite was cut
// off. The copy carries a header of its own (a magic text, its state, the old
// length and checksums) so that a complete copy is told apart from a torn one
// and from another program's file of the same name. Works on open files only;
// the writer and the start-up recovery name and open them.
#ifndef BRISVEL_REWRITE_JOURNAL_H
#define BRISVEL_REWRITE_JOURNAL_H

#include <cstdint>
#include <cstdio>

namespace rewrite_journal {

enum class State
{
    foreign, // not a copy of ours: never applied, never removed
    torn,    // ours, but never completed: its file was never touched
    live,    // complete: the rewrite it guards may have been cut off
    spent,   // the rewrite it guarded was committed
};

// Empties the open copy file, writes the first `size` bytes of source into it
// as a live copy and puts it on disk. False with errno set.
bool Write(FILE *copy, FILE *source, uint64_t size);
// What the open file holds; old_size receives the length of a live copy's content.
State Inspect(FILE *copy, uint64_t &old_size);
// Writes a live copy's content over target, sets target's length to it and puts
// it on disk. False with errno set.
bool Restore(FILE *copy, FILE *target, uint64_t old_size);
// Marks the copy spent and puts that on disk, for a copy that cannot be removed.
bool MarkSpent(FILE *copy);

// Lets a test make the next copy fail after `bytes` bytes of content with
// ENOSPC (all ones: no failure), as a disk that fills midway does.
void SetCopyFailureForTesting(uint64_t bytes);
// The same for the next Restore.
void SetRestoreFailureForTesting(uint64_t bytes);

} // namespace rewrite_journal

#endif
