// Starting a child process on Windows with its standard handles redirected,
// for the helpers that run the tool in tests.
#ifndef TESTS_SUPPORT_WINDOWSCHILD_H
#define TESTS_SUPPORT_WINDOWSCHILD_H

#ifdef _WIN32

#include <string>
#include <vector>

#include "platform_windows_api.h"

// Starts program with args (quoted as the runtime splits them) in cwd, with the
// inheritable handles in, out and err as its standard handles. Those three are
// closed here either way: the child holds its own copies.
bool StartChildWithHandles(const std::string &program, const std::string &cwd, const std::vector<std::string> &args,
                           HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION *process);

#endif

#endif
