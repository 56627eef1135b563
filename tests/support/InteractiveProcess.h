// A program started as a child process that a test talks to while it runs:
// answers are written to its standard input piece by piece, and the test
// waits for what it prints in between. For tests where two runs of the tool
// take turns, or run at the same moment. One POSIX and one Windows
// implementation.
#ifndef TESTS_SUPPORT_INTERACTIVEPROCESS_H
#define TESTS_SUPPORT_INTERACTIVEPROCESS_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRunner.h"

class InteractiveProcess
{
public:
    // Starts program with args in the folder cwd.
    InteractiveProcess(const std::string &program, const std::string &cwd, const std::vector<std::string> &args);
    // Kills the child if it still runs.
    ~InteractiveProcess();
    InteractiveProcess(const InteractiveProcess &) = delete;
    InteractiveProcess &operator=(const InteractiveProcess &) = delete;

    bool started() const { return started_; }
    void Write(const std::string &text);
    // Waits until the standard output, from its start, holds `text` `count`
    // times; false when the child ends or the time runs out first.
    bool WaitForOutput(const std::string &text, size_t count = 1, int timeout_seconds = 60);
    // What it has written to standard output so far.
    std::string Output();
    // Closes standard input, waits for the end (a child still running after
    // timeout_seconds is killed) and gives everything it wrote, "\r\n" read as "\n".
    ProcessResult Finish(int timeout_seconds = 60);
    // Ends the child at once, as a kill ends it.
    void Kill();

private:
    struct Pipes;
    void ReadInto(int which);
    void CloseInput();
    bool WaitForExit(int timeout_seconds);

    std::unique_ptr<Pipes> pipes_;
    bool started_ = false;
    bool finished_ = false;
    int status_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    int open_streams_ = 0;
    std::vector<std::thread> readers_;
};

#endif
