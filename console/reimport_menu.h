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

#endif
