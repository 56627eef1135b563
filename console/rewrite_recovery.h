// At start-up, before the index is loaded: a rewrite of the index that a
// killed run left unfinished is undone, unless a run that is still writing
// holds the archive (its copy of the old index is then its own).
#ifndef VELMOR_REWRITE_RECOVERY_H
#define VELMOR_REWRITE_RECOVERY_H

#include <string>

// The two recovery calls, replaceable so that tests can watch them.
struct RewriteRecovery
{
    bool (*has_interrupted_rewrite)(const std::string &path);
    bool (*undo_interrupted_rewrite)(const std::string &path);
};
// Utils::HasInterruptedRewrite and Utils::UndoInterruptedRewrite.
extern const RewriteRecovery kRewriteRecovery;

// Whatever happens here, loading goes on afterwards.
void recover_interrupted_rewrite(const std::string &rdb_path, const RewriteRecovery &recovery = kRewriteRecovery);

#endif
