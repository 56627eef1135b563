// The reimport menu: prepares the ".bin_9" write container once per run, then
// reimports one typed file or every file at the top level of a typed folder
// and rewrites the index after a batch with at least one success.
#ifndef VELMOR_REIMPORT_MENU_H
#define VELMOR_REIMPORT_MENU_H

#include <string>

class RdbFile;

// 0 when the batch ran to its end (whatever it reimported), -1 when it stopped early.
int reimport_menu(RdbFile &rdb, const std::string &rdb_path);

// Folder-walk visitor: appends the path to the std::vector<std::string> that
// `param` points to.
bool reimport_visitor(const std::string &path, bool is_dir, void *param);

// Lets a test act while a batch holds the archive: after the index was found
// unchanged, before the write container is opened again and anything is
// written (null: nothing). Called with the index's path.
using BatchHeldHook = void (*)(const std::string &rdb_path);
void set_batch_held_hook_for_testing(BatchHeldHook hook);

#endif
