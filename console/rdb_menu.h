// The main menu: loads the archive once and offers extraction and reimport
// until the user ends the program.
#ifndef VELMOR_RDB_MENU_H
#define VELMOR_RDB_MENU_H

#include <string>

// -1 when the archive cannot be loaded; after a good load it never returns
// (Ctrl-C, or the end of standard input, ends the run).
int rdb_menu(const std::string &rdb_path);

#endif
