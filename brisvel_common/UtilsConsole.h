// Console input: dropping what the user typed ahead of the program.
#ifndef BRISVEL_UTILS_CONSOLE_H
#define BRISVEL_UTILS_CONSOLE_H

#include <cstdio>

namespace Utils {

// At a terminal, drops everything typed and not yet read (the stdio buffer and
// the terminal's input queue). On a pipe or a file, where nothing is typed
// ahead, drops the rest of the current line, so that a script can give one
// answer per line.
void DiscardPendingInput(FILE *stream);

} // namespace Utils

#endif
