/*
 * Undoes any interrupted rewrite, loads the archive once, then loops on the main menu. Each pass
 * hands the same loaded RdbFile and path to the extract or reimport menu. Their results are
 * ignored, and the loop ends only with the process.
 */
#include "rdb_menu.h"

#include "RdbFile.h"
#include "console_input.h"
#include "debug.h"
#include "extract_menu.h"
#include "reimport_menu.h"
#include "rewrite_recovery.h"

int rdb_menu(const std::string &rdb_path)
{
    RdbFile rdb(rdb_path);

    // Recovery runs before LoadFromFile, so the load sees the index as it stands after any undo.
    recover_interrupted_rewrite(rdb_path);
    UserPrintf("Loading rdb file... ");
    if (!rdb.LoadFromFile(rdb_path, true)) {
        DebugPrintf("Load failed.\n");
        return -1;
    }
    UserPrintf("done (rdb has %zu files)\n", rdb.GetNumFiles());

    for (;;) {
        UserPrintf("Select an option (enter number and press enter)\n");
        UserPrintf("Press Ctrl-C whenever you want to quit the program.\n");
        UserPrintf("1) Extract file(s)\n");
        UserPrintf("2) Reimport file(s)\n");

        char option = ReadChoice("12");
        DiscardPendingInput();

        if (option == '1')
            (void)extract_menu(rdb, rdb_path);
        else
            (void)reimport_menu(rdb, rdb_path);

        UserPrintf("Press enter to go back to main menu. Ctrl-C to quit the program\n");
        (void)ReadAnyChar();
    }
}
