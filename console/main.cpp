// velmor_rdb: console tool for the resource archives of Velmor. It takes the
// path of one .rdb index and offers extraction and reimport from a menu.
#include <string>

#include "Utils.h"
#include "console_input.h"
#include "debug.h"
#include "rdb_menu.h"

int main(int argc, char *argv[])
{
    // A write past a file-size limit must fail like any other write, so that
    // the old index stays and no temporary or copy is left beside it.
    Utils::TreatFileSizeLimitAsWriteError();

    if (argc != 2) {
        DebugPrintf("Bad usage. Usage: %s file\n", argc > 0 ? argv[0] : "velmor_rdb");
        UserPrintf("Press enter to exit.");
        (void)ReadAnyChar();
        return -1;
    }

    int result = rdb_menu(Utils::NormalizePath(argv[1]));
    DiscardPendingInput();
    UserPrintf("Press enter to exit.");
    (void)ReadAnyChar();
    return result;
}
