/*
 * Starts a program wired to three pipes, then two reader threads drain its standard output and
 * error into out_ and err_ under mutex_, notifying changed_ after every chunk and when a stream
 * ends. A test writes to its input with Write, blocks in WaitForOutput until a text has appeared
 * often enough, and calls Finish, which closes the input, waits for the child or kills it at the
 * deadline, joins the readers and returns everything with carriage returns removed. The destructor
 * kills and finishes a child that was never finished. The POSIX side uses fork and execv, the
 * Windows side StartChildWithHandles.
 */
#include "InteractiveProcess.h"

#include <chrono>

namespace {

// Matches do not overlap: the search resumes after each match, so "aa" counts twice in "aaaa", not
// three times.
size_t CountOf(const std::string &haystack, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        count++;
    return count;
}

} // namespace

#ifdef _WIN32

#include "WindowsChild.h"

struct InteractiveProcess::Pipes
{
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    PROCESS_INFORMATION process = {};
};

InteractiveProcess::InteractiveProcess(const std::string &program, const std::string &cwd,
                                       const std::vector<std::string> &args)
    : pipes_(new Pipes)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, out_write, err_write;
    if (!CreatePipe(&in_read, &pipes_->in, &inheritable, 0) || !CreatePipe(&pipes_->out, &out_write, &inheritable, 0) ||
        !CreatePipe(&pipes_->err, &err_write, &inheritable, 0))
        return;
    // Only the child's ends stay inheritable; a parent end inherited by a later child would keep
    // this one's input open or its output from ending.
    SetHandleInformation(pipes_->in, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(pipes_->out, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(pipes_->err, HANDLE_FLAG_INHERIT, 0);

    started_ = StartChildWithHandles(program, cwd, args, in_read, out_write, err_write, &pipes_->process);
    if (!started_)
        return;
    // Set before the readers start, so that open_streams_ reaching 0 means both have seen their
    // stream end.
    open_streams_ = 2;
    readers_.emplace_back([this] { ReadInto(0); });
    readers_.emplace_back([this] { ReadInto(1); });
}

void InteractiveProcess::ReadInto(int which)
{
    HANDLE pipe = which == 0 ? pipes_->out : pipes_->err;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        (which == 0 ? out_ : err_).append(buffer, got);
        changed_.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard<std::mutex> hold(mutex_);
    open_streams_--;
    changed_.notify_all();
}

void InteractiveProcess::Write(const std::string &text)
{
    size_t written = 0;
    while (pipes_->in && written < text.size()) {
        DWORD put = 0;
        // A failed or empty write drops the rest of the text without telling the caller.
        if (!WriteFile(pipes_->in, text.data() + written, static_cast<DWORD>(text.size() - written), &put, nullptr) ||
            put == 0)
            return;
        written += put;
    }
}

void InteractiveProcess::CloseInput()
{
    if (pipes_->in) {
        CloseHandle(pipes_->in);
        pipes_->in = nullptr;
    }
}

bool InteractiveProcess::WaitForExit(int timeout_seconds)
{
    const bool ended =
        WaitForSingleObject(pipes_->process.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) == WAIT_OBJECT_0;
    if (!ended) {
        // A child still running at the deadline is terminated with exit code 1000, then waited for
        // without limit so that its exit code can be read.
        TerminateProcess(pipes_->process.hProcess, 1000);
        WaitForSingleObject(pipes_->process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pipes_->process.hProcess, &code);
    status_ = static_cast<int>(code);
    CloseHandle(pipes_->process.hProcess);
    CloseHandle(pipes_->process.hThread);
    return ended;
}

void InteractiveProcess::Kill()
{
    // Only forces the end; collecting status and output stays with Finish.
    if (started_ && !finished_)
        TerminateProcess(pipes_->process.hProcess, 1009);
}

#else // POSIX

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

struct InteractiveProcess::Pipes
{
    int in = -1;
    int out = -1;
    int err = -1;
    pid_t pid = -1;
};

InteractiveProcess::InteractiveProcess(const std::string &program, const std::string &cwd,
                                       const std::vector<std::string> &args)
    : pipes_(new Pipes)
{
    // A write to a child that has ended fails instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec: a child started later must not keep this one's input
    // open, or closing it here would never reach this one.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return;
    // Built before the fork: other children's reader threads may hold the
    // allocator's lock at that moment, and the child may only exec.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    // The child only duplicates, closes, changes folder and execs; exit 120 means chdir failed and
    // 121 that execv did.
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Once duplicated, all six originals go, so the child does not hold its own input's write
        // end open and see no end of input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // An ignored SIGPIPE would survive execv, so the program under test gets the default back.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(cwd.c_str()) != 0)
            _exit(120);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    // Closing the child's ends here is what lets the readers see end of file when the child ends.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    pipes_->in = in_pipe[1];
    pipes_->out = out_pipe[0];
    pipes_->err = err_pipe[0];
    // On a failed fork the parent's ends are closed too and started_ stays false, so Finish
    // returns an empty result.
    if (pid < 0) {
        CloseInput();
        close(pipes_->out);
        close(pipes_->err);
        return;
    }
    pipes_->pid = pid;
    started_ = true;
    open_streams_ = 2;
    readers_.emplace_back([this] { ReadInto(0); });
    readers_.emplace_back([this] { ReadInto(1); });
}

void InteractiveProcess::ReadInto(int which)
{
    const int fd = which == 0 ? pipes_->out : pipes_->err;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> hold(mutex_);
        (which == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    open_streams_--;
    changed_.notify_all();
}

void InteractiveProcess::Write(const std::string &text)
{
    size_t written = 0;
    while (pipes_->in >= 0 && written < text.size()) {
        ssize_t n = write(pipes_->in, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

void InteractiveProcess::CloseInput()
{
    if (pipes_->in >= 0) {
        close(pipes_->in);
        pipes_->in = -1;
    }
}

bool InteractiveProcess::WaitForExit(int timeout_seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int wstatus = 0;
    bool ended = true;
    // Polls every 10 ms until the deadline; then SIGKILL and a blocking waitpid reap the child,
    // and false reports the timeout.
    while (waitpid(pipes_->pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pipes_->pid, SIGKILL);
            waitpid(pipes_->pid, &wstatus, 0);
            ended = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A signal reads as 1000 plus its number: SIGKILL gives 1009, the same code that Kill uses on
    // Windows.
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return ended;
}

void InteractiveProcess::Kill()
{
    if (started_ && !finished_)
        kill(pipes_->pid, SIGKILL);
}

#endif

bool InteractiveProcess::WaitForOutput(const std::string &text, size_t count, int timeout_seconds)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // Counts from the start of output with carriage returns removed, so "\n" in text also matches
    // "\r\n"; the wait ends early once both streams have closed.
    auto seen = [&] { return CountOf(WithoutCarriageReturns(out_), text) >= count; };
    changed_.wait_for(hold, std::chrono::seconds(timeout_seconds), [&] { return seen() || open_streams_ == 0; });
    return seen();
}

std::string InteractiveProcess::Output()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return WithoutCarriageReturns(out_);
}

ProcessResult InteractiveProcess::Finish(int timeout_seconds)
{
    ProcessResult result;
    if (!started_)
        return result;
    if (!finished_) {
        // Input is closed first so a child that reads until end of input can end; readers are
        // joined only after the exit, when their pipes reach end of stream.
        CloseInput();
        result.timed_out = !WaitForExit(timeout_seconds);
        finished_ = true;
        for (std::thread &reader : readers_)
            reader.join();
        readers_.clear();
    }
    // A second call skips the wait and gives the same status and output again.
    std::lock_guard<std::mutex> hold(mutex_);
    result.status = status_;
    result.out = WithoutCarriageReturns(out_);
    result.err = WithoutCarriageReturns(err_);
    return result;
}

InteractiveProcess::~InteractiveProcess()
{
    // A child already finished or never started needs nothing here; otherwise Finish reaps it,
    // with 10 seconds to end after the kill.
    if (started_ && !finished_) {
        Kill();
        Finish(10);
    }
}
