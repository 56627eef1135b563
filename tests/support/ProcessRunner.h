// Starts a program as a child process with a scripted standard input and
// collects what it writes, for the end-to-end tests of the tool. One POSIX
// and one Windows implementation.
#ifndef TESTS_SUPPORT_PROCESSRUNNER_H
#define TESTS_SUPPORT_PROCESSRUNNER_H

#include <cstdint>
#include <string>
#include <vector>

struct ProcessResult
{
    // The exit status as the platform reports it (exit(-1): 255 on POSIX, -1
    // on Windows); 1000 + the signal number when a signal ended it.
    int status = -1;
    std::string out;
    std::string err;
    bool timed_out = false;
};

// Runs program with args in the folder cwd, feeds input to its standard input
// and then closes it. Text written in the Windows text mode has its "\r\n"
// turned back into "\n", so the output reads the same on every platform.
// file_size_limit > 0 caps the size of every file the child writes (POSIX
// only: see FileSizeLimitSupported); SIGXFSZ keeps its default action there,
// so a child that does not ignore it is ended by a write past the cap. A child still running after
// timeout_seconds is killed.
ProcessResult RunProcessWithInput(const std::string &program, const std::string &cwd,
                                  const std::vector<std::string> &args, const std::string &input,
                                  uint64_t file_size_limit = 0, int timeout_seconds = 60);

// The text with every "\r\n" turned back into "\n".
std::string WithoutCarriageReturns(const std::string &text);

// True where RunProcessWithInput can cap the size of written files.
bool FileSizeLimitSupported();

#endif
