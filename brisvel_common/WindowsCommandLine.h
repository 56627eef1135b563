// Splits a command line as the Windows runtime builds argv from it: the first
// token (the program) ends at a blank outside quotes (a leading blank ends an
// empty one) and takes backslashes literally; the arguments after it follow
// the quote and backslash rules.
// Plain string code, so the POSIX side can run a program text as Windows would.
#ifndef BRISVEL_WINDOWSCOMMANDLINE_H
#define BRISVEL_WINDOWSCOMMANDLINE_H

#include <string>
#include <vector>

namespace windows_command_line {

// The program first, then each argument; empty for a text without a program.
std::vector<std::string> Split(const std::string &command_line);

} // namespace windows_command_line

#endif
