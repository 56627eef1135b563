/*
 * Quotes the program and each argument into one command line, starts the child in cwd with in, out
 * and err as its standard handles, then closes those three handles whether or not the start
 * succeeded.
 */
#include "WindowsChild.h"

#ifdef _WIN32

#include "platform_windows_argv.h"

bool StartChildWithHandles(const std::string &program, const std::string &cwd, const std::vector<std::string> &args,
                           HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION *process)
{
    std::string command_line = platform_windows::QuoteForArgv(program);
    for (const std::string &a : args)
        command_line += " " + platform_windows::QuoteForArgv(a);
    // CreateProcessA may write into its command-line argument, so it gets a writable,
    // NUL-terminated copy.
    std::vector<char> writable(command_line.begin(), command_line.end());
    writable.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // Inheritance is on (TRUE) so the child receives the three handles.
    const bool started = CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.c_str(), &startup, process) != 0;
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    return started;
}

#endif
