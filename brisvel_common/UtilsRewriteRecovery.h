// Undoing a whole-file rewrite that was cut off (a kill, a power cut) while the
// file was being overwritten in place: the copy of its old content that such a
// rewrite keeps is put back, onto that same file and only over what the
// rewrite wrote, and the helper files it left are removed; and telling
// those helper files apart, for writers that must leave them be.
#ifndef BRISVEL_UTILS_REWRITE_RECOVERY_H
#define BRISVEL_UTILS_REWRITE_RECOVERY_H

#include <string>
#include <vector>

#include "platform.h"

namespace Utils {

// True when a rewrite of path was cut off and left something to undo or remove
// (a copy of the old content, beside the file or in one of the user's folders
// for copies, or a helper file beside it). Cheap: a few looks at names, no reading.
bool HasInterruptedRewrite(const std::string &path);
// Puts the old content back in place (so other links see it), removes the copy
// and the helper files, and says so in one line. A copy whose file was replaced
// or changed by someone else since is left where it is, and one line says so
// and where the old content is kept. Only for a caller that holds whatever
// keeps other writers of path away. False when the old content could not be
// put back, or a copy could not be read or checked; the copy is then kept and
// a message says where.
bool UndoInterruptedRewrite(const std::string &path);
// Lets a test see each folder that the two calls above list (null: nothing).
void SetFolderListedHookForTesting(void (*hook)(const std::string &folder));

// The helper files of a whole-file rewrite of one file: the copy of its old
// content that an overwrite in place keeps (beside it or in one of the user's
// folders for copies), and the temporaries of a replacement, beside it. Where they lie
// is worked out once, links in the path followed as the writer follows them;
// what lies there is looked at on each question.
class RewriteHelperFiles
{
public:
    explicit RewriteHelperFiles(const std::string &path);
    // True when the file with this identity, found under the bare name
    // `name`, is one of them.
    bool Holds(const std::string &name, const platform::FileIdentity &identity) const;

private:
    bool rewritten_ = false; // false: the file is written as it is, with no helpers
    std::string target_;
    std::vector<std::string> copies_;
};

} // namespace Utils

#endif
