/*
 * Runs a program as a child with a scripted standard input and collects its standard output and
 * error under a timeout, in a Windows and a POSIX implementation chosen at compile time. On
 * Windows three pipes are served by three threads, one writing the input and two draining the
 * outputs, while the calling thread waits on the process and joins the threads only once it has
 * ended. On POSIX the parent forks, and the child sets up its standard descriptors, signals and
 * file-size cap before exec. The parent then writes the input and reads both outputs in a single
 * poll loop until both outputs close or the deadline passes. Both report a status of 1000 or more
 * for a forced end, and only the Windows output goes through WithoutCarriageReturns.
 */
#include "ProcessRunner.h"

#include <algorithm>
#include <chrono>

std::string WithoutCarriageReturns(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        // Only a '\r' directly followed by '\n' is dropped, so "a\r\nb\r" becomes "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

#ifdef _WIN32

#include "WindowsChild.h"

#include <thread>

namespace {

// Appends each chunk until ReadFile fails or reports zero bytes, which is how the pipe reports its
// end.
void ReadAll(HANDLE pipe, std::string *out)
{
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        out->append(buffer, got);
}

// Writes at most 64 KiB per call, which keeps the DWORD cast in range. It gives up early on a
// failed or empty write, so the close below happens either way.
void WriteAllAndClose(HANDLE pipe, const std::string &input)
{
    size_t written = 0;
    while (written < input.size()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 65536));
        if (!WriteFile(pipe, input.data() + written, chunk, &put, nullptr) || put == 0)
            break; // the child stopped reading
        written += put;
    }
    CloseHandle(pipe); // the end of the script is the end of input
}

} // namespace

bool FileSizeLimitSupported()
{
    return false;
}

// The file-size limit parameter is unnamed here and has no effect.
ProcessResult RunProcessWithInput(const std::string &program, const std::string &cwd,
                                  const std::vector<std::string> &args, const std::string &input,
                                  uint64_t, int timeout_seconds)
{
    ProcessResult result;
    // Inheritable, so that the child's ends can be handed to it.
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    // If any pipe cannot be made, the default result is returned: status -1, no output.
    if (!CreatePipe(&in_read, &in_write, &inheritable, 0) || !CreatePipe(&out_read, &out_write, &inheritable, 0) ||
        !CreatePipe(&err_read, &err_write, &inheritable, 0))
        return result;
    // Our ends stay with us, or the pipes would never report their end.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    PROCESS_INFORMATION process = {};
    const bool started = StartChildWithHandles(program, cwd, args, in_read, out_write, err_write, &process);
    // A child that did not start yields status -1.
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        CloseHandle(err_read);
        return result;
    }

    std::string out, err;
    // The write and the two reads run at once, so that neither side can block the other on a full
    // pipe.
    std::thread writer(WriteAllAndClose, in_write, input);
    std::thread out_reader(ReadAll, out_read, &out);
    std::thread err_reader(ReadAll, err_read, &err);

    // timeout_seconds becomes milliseconds, so 60 waits 60000 ms. On expiry the process is
    // terminated with code 1000 and waited for without limit, so the exit code read below is
    // final.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 1000);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    // A writer still blocked on a full pipe is released once the child is gone.
    writer.join();
    out_reader.join();
    err_reader.join();
    // The read ends are closed only after their readers have returned.
    CloseHandle(out_read);
    CloseHandle(err_read);
    result.out = WithoutCarriageReturns(out);
    result.err = WithoutCarriageReturns(err);
    return result;
}

#else // POSIX

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A full input pipe then makes write return EAGAIN instead of stalling the loop that also drains
// the outputs.
void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

bool FileSizeLimitSupported()
{
    return true;
}

ProcessResult RunProcessWithInput(const std::string &program, const std::string &cwd,
                                  const std::vector<std::string> &args, const std::string &input,
                                  uint64_t file_size_limit, int timeout_seconds)
{
    ProcessResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return result;

    pid_t pid = fork();
    if (pid == 0) {
        // After the dup2 calls the originals are closed. Otherwise the child would hold its own
        // stdin's write end and never see end of input.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // The signals as a shell leaves them: a write past the limit raises
        // SIGXFSZ, which ends the program unless it ignores it itself.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limits are both set, so the child cannot raise the cap; 0 sets none.
        if (file_size_limit > 0) {
            rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Exit codes 120 and 121 mark a failed chdir and a failed exec apart from the program's
        // own codes.
        if (chdir(cwd.c_str()) != 0)
            _exit(120);
        // argv[0] is the program path, then args, ending with the null that execv needs.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }

    // The parent drops the child's ends, so reads return 0 once the child closes its copies.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    SetNonBlocking(in_pipe[1]);

    size_t written = 0;
    int in_fd = in_pipe[1];
    // Empty input is closed at once. An fd of -1 in the poll set is then ignored and reports no
    // events.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (out_open || err_open) {
        // Checked on every pass. The 200 ms poll timeout keeps passes coming while the child is
        // silent; on expiry the SIGKILL shows up below as status 1009.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        fds[0].fd = out_open ? out_pipe[0] : -1;
        fds[1].fd = err_open ? err_pipe[0] : -1;
        poll(fds, 3, 200);
        char buf[65536];
        // A read of 0 or any error other than EINTR marks that output as closed, which ends the
        // loop once both are.
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                (i == 0 ? out_open : err_open) = false;
        }
        // POLLERR or POLLHUP means the child closed its stdin. The write then fails, and that
        // failure closes our end.
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // EAGAIN and EINTR leave the end open for another try on the next pass.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(in_fd); // the end of the script is the end of input
                in_fd = -1;
            }
        }
    }
    // Still open here when the outputs closed or the deadline passed before all input was written.
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);

    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // exit(3) gives 3; death by signal 9 gives 1000 + 9 = 1009.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return result;
}

#endif
