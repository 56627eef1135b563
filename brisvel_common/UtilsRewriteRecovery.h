// Undoing a whole-file rewrite that was cut off (a kill, a power cut) while the
// file was being overwritten in place: the copy of its old content that such a
// rewrite keeps is put back, onto that same file and only over what the
// rewrite wrote, and the helper files it left are removed.
#ifndef BRISVEL_UTILS_REWRITE_RECOVERY_H
#define BRISVEL_UTILS_REWRITE_RECOVERY_H

#include <string>

namespace Utils {

// True when a rewrite of path was cut off and left something to undo or remove
// (a copy of the old content, beside the file or in the user's folder for
// copies, or a helper file beside it). Cheap: a few looks at names, no reading.
bool HasInterruptedRewrite(const std::string &path);
// Puts the old content back in place (so other links see it), removes the copy
// and the helper files, and says so in one line. A copy whose file was replaced
// or changed by someone else since is left where it is, and one line says so
// and where the old content is kept. Only for a caller that holds whatever
// keeps other writers of path away. False when the old content could not be
// put back, or a copy could not be read or checked; the copy is then kept and
// a message says where.
bool UndoInterruptedRewrite(const std::string &path);

} // namespace Utils

#endif
