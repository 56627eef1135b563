// The copy of a file's old content that an in-place rewrite keeps until the new
// content is on disk, and that a later run puts back when the rewrite was cut
// off. The copy carries a header of its own: a magic text, its state, the
// identity of the file it guards, the old and the new length, a hash of each
// piece of the old and of the new content, and checksums. So a complete copy is
// told apart from a torn one and from another program's file of the same name,
// and the file it guards is told apart from a file that was replaced or written
// by someone else since: the copy is only ever put back over the old content or
// over what its own rewrite wrote. Works on open files only; the writer and the
// start-up recovery name and open them.
#ifndef BRISVEL_REWRITE_JOURNAL_H
#define BRISVEL_REWRITE_JOURNAL_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform.h"

namespace rewrite_journal {

enum class State
{
    foreign,    // not a copy of ours, or one cut off before its header was whole: never applied, never removed
    torn,       // ours, but never completed: its file was never touched
    live,       // complete: the rewrite it guards may have been cut off
    spent,      // the rewrite it guarded was committed
    old_format, // complete, from a build that kept nothing to check its file against: never applied
};

// What the header of a live copy says.
struct Copy
{
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    platform::LastingFileIdentity identity;
    // A copy of the build before, which kept the device number of its file (a
    // remount changes that): only the file index is compared, the pieces guard.
    bool index_only = false;
    uint64_t content_offset = 0; // where the old content begins in the copy
    std::vector<uint64_t> old_hashes, new_hashes;
};

// How the guarded file stands against a live copy.
enum class Match
{
    ours,     // that file, made only of pieces of the old and of the new content: put the copy back
    finished, // that file, with the new content whole: the rewrite was done
    other,    // another file at the name, or content that neither wrote
};

// Empties the open copy file, writes the first old_size bytes of source into it
// as a live copy for the file `identity` that is about to receive new_content,
// and puts it on disk. False with errno set.
bool Write(FILE *copy, FILE *source, uint64_t old_size, const platform::LastingFileIdentity &identity,
           const void *new_content, uint64_t new_size, Copy &header);
// What the open file holds; a live copy's header goes to `copy`.
State Inspect(FILE *copy, Copy &header);
// The file open as target, whose identity is given, against a live copy.
// False with errno set when the file cannot be read.
bool Compare(const Copy &header, FILE *target, const platform::LastingFileIdentity &identity, Match &match);
// Writes a live copy's content over target, sets target's length to it and puts
// it on disk. False with errno set.
bool Restore(FILE *copy, const Copy &header, FILE *target);
// Marks the copy spent and puts that on disk, for a copy that cannot be removed.
bool MarkSpent(FILE *copy);

// Lets a test act between the check of a live copy against its file and the
// restore (null: nothing), as another process could.
void SetCheckedHookForTesting(void (*hook)());
void RunCheckedHookForTesting();

// Lets a test make the next copy fail after `bytes` bytes of content with
// ENOSPC (all ones: no failure), as a disk that fills midway does.
void SetCopyFailureForTesting(uint64_t bytes);
// The same for the next Restore.
void SetRestoreFailureForTesting(uint64_t bytes);

} // namespace rewrite_journal

#endif
