#include "rewrite_recovery.h"

#include "Utils.h"
#include "archive_lock.h"

const RewriteRecovery kRewriteRecovery = {Utils::HasInterruptedRewrite, Utils::UndoInterruptedRewrite};

void recover_interrupted_rewrite(const std::string &rdb_path, const RewriteRecovery &recovery)
{
    // The check is cheap; the lock is taken only when there is something to undo.
    if (!recovery.has_interrupted_rewrite(rdb_path))
        return;
    Utils::FileLock lock;
    if (lock_archive(lock, rdb_path) != Utils::FileLock::Result::taken)
        return;
    (void)recovery.undo_interrupted_rewrite(rdb_path);
}
