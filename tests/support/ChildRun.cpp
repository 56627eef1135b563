/*
 * Forks a child of the test process, drops it to uid and gid 65534 and caps its file size and open
 * files when asked, runs a callback there, and collects the returned string through a pipe and the
 * child's standard error through a temporary file. WhyNoUnprivilegedChild probes with a throwaway
 * fork whether such a child could reach the temporary folder; HandToNobody and CopyOfProgramIn
 * prepare a folder and a program copy it can use. Exit status 119 marks a failed setup, not a
 * result of the body. On Windows nothing runs.
 */
#include "ChildRun.h"

#ifdef _WIN32

ChildResult RunInChild(const std::function<std::string()> &, const ChildSetup &)
{
    ChildResult result;
    result.why_not = "POSIX only: forked children with their own user and limits";
    return result;
}

std::string WhyNoUnprivilegedChild()
{
    return "POSIX only: forked children that drop to an unprivileged user";
}

bool HandToNobody(const std::string &)
{
    return false;
}

// The program path comes back unchanged and why_not is left as it was.
std::string CopyOfProgramIn(const std::string &program, const std::string &, std::string &)
{
    return program;
}

#else

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
// Exit status of a child that could not drop to nobody.
constexpr int kCannotDrop = 119;

// Loops because write may take only part of the text; a failure other than EINTR, or a zero-length
// write, gives up and leaves the rest unwritten.
void WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string ReadRest(FILE *file)
{
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    return text;
}

} // namespace

std::string WhyNoUnprivilegedChild()
{
    if (geteuid() != 0)
        return "only root can drop a child to an unprivileged user";
    // The child works in a folder of the temporary folder: where nobody cannot
    // reach that (TMPDIR in a folder only root may enter), it could show nothing.
    std::error_code ec;
    const std::string temp = std::filesystem::temp_directory_path(ec).string();
    const pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        // Groups and gid must go first: once setuid has run, the process may no longer change
        // them.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(kCannotDrop);
        // Exit 0 or 1 tells the parent whether nobody may search the temporary folder, so it can
        // be told apart from 119, a failed drop.
        _exit(access(temp.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotDrop)
        return "the child could not drop to nobody or set its limits";
    if (WEXITSTATUS(status) != 0)
        return "user nobody cannot reach the temporary folder " + temp;
    return "";
}

bool HandToNobody(const std::string &folder)
{
    if (geteuid() != 0)
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    // lchown changes a symbolic link itself, not what it points to, so a link inside the folder
    // hands nothing outside it to nobody; the first failure stops the walk with false.
    if (lchown(folder.c_str(), kNobody, kNobody) != 0)
        return false;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (lchown(it->path().c_str(), kNobody, kNobody) != 0)
            return false;
    }
    return !ec;
}

std::string CopyOfProgramIn(const std::string &program, const std::string &folder, std::string &why_not)
{
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(folder) / fs::path(program).filename();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec)
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) {
        why_not = "cannot copy " + program + " to " + folder + ": " + ec.message();
        return "";
    }
    return copy.string();
}

ChildResult RunInChild(const std::function<std::string()> &body, const ChildSetup &setup)
{
    ChildResult result;
    if (setup.as_nobody) {
        result.why_not = WhyNoUnprivilegedChild();
        if (!result.why_not.empty())
            return result;
    }
    FILE *err = tmpfile();
    int report_pipe[2];
    if (!err || pipe(report_pipe) != 0) {
        if (err)
            fclose(err);
        result.why_not = "no pipe or temporary file for the child";
        return result;
    }
    // Flushing every stdio stream before the fork keeps buffered output from being written twice,
    // once by each process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        fclose(err);
        close(report_pipe[0]);
        close(report_pipe[1]);
        result.why_not = "fork failed";
        return result;
    }
    if (pid == 0) {
        close(report_pipe[0]);
        // Standard error goes to the temporary file, which the parent rewinds and reads only after
        // the child ends; a file cannot fill up and block the child as a second pipe could.
        dup2(fileno(err), 2);
        if (setup.as_nobody &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || geteuid() != kNobody))
            _exit(kCannotDrop);
        if (setup.file_size_limit > 0) {
            signal(SIGXFSZ, SIG_IGN); // a write past the cap then fails with EFBIG
            rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(kCannotDrop);
        }
        if (setup.open_files_limit > 0) {
            rlimit limit{static_cast<rlim_t>(setup.open_files_limit), static_cast<rlim_t>(setup.open_files_limit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(kCannotDrop);
        }
        const std::string report = body();
        // _exit skips stdio cleanup, so buffered error text must be flushed into the temporary
        // file first.
        fflush(stderr);
        WriteAll(report_pipe[1], report);
        _exit(0);
    }

    // The parent must close its write end, or read would never see end of file and this loop would
    // never end.
    close(report_pipe[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(report_pipe[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, static_cast<size_t>(n));
    }
    close(report_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    rewind(err);
    result.err = ReadRest(err);
    fclose(err);

    // A child ended by a signal reads as 1000 plus its number, so SIGKILL (9) gives 1009 and
    // cannot pass for an exit status.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (result.status == kCannotDrop) {
        result.why_not = "the child could not drop to nobody or set its limits";
        return result;
    }
    result.ran = true;
    result.report = report;
    return result;
}

#endif
