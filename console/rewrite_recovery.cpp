#include "rewrite_recovery.h"

#include "Utils.h"
#include "archive_lock.h"

const RewriteRecovery kRewriteRecovery = {Utils::HasInterruptedRewrite, Utils::UndoInterruptedRewrite};

void recover_interrupted_rewrite(const std::string &rdb_path, const RewriteRecovery &recovery)
{
    // The check is cheap; the lock is taken only when there is something to undo.
    if (!recovery.has_interrupted_rewrite(rdb_path))
        return;
    // The index's own lock, which every writing run holds: a start that only
    // loads makes no file, not even the write container.
    Utils::FileLock lock;
    if (lock_index(lock, rdb_path) != Utils::FileLock::Result::taken)
        return;
    (void)recovery.undo_interrupted_rewrite(rdb_path);
}
