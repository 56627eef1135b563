// Runs a piece of a test in a forked child of the test process, so that what
// it changes binds the child alone: an unprivileged user (nobody), a cap on the
// size of the files it writes, a lower limit of open files. The child hands back a report and what it wrote
// to standard error. POSIX only; elsewhere nothing runs and the reason says why.
#ifndef TESTS_SUPPORT_CHILDRUN_H
#define TESTS_SUPPORT_CHILDRUN_H

#include <cstdint>
#include <functional>
#include <string>

struct ChildSetup
{
    bool as_nobody = false;       // setgid, then setuid to 65534 (needs root)
    uint64_t file_size_limit = 0; // RLIMIT_FSIZE with SIGXFSZ ignored; 0: no cap
    uint64_t open_files_limit = 0; // RLIMIT_NOFILE; 0: as the parent has it
};

struct ChildResult
{
    bool ran = false;        // false: the child could not be set up; see why_not
    std::string why_not;
    int status = -1;         // the child's exit status (0 after the body returned)
    std::string report;      // what the body returned
    std::string err;         // what the child wrote to standard error
};

// Runs body in a child set up as asked and waits for it.
ChildResult RunInChild(const std::function<std::string()> &body, const ChildSetup &setup);

// Why a child cannot drop to nobody here, or empty when it can (root on POSIX,
// with a temporary folder that nobody can reach).
std::string WhyNoUnprivilegedChild();

// Gives the folder and everything below it to nobody, for a child that drops to it.
bool HandToNobody(const std::string &folder);

// A copy of program in folder (a test's own, that nobody can reach), for a
// child dropped to nobody to start: the build folder may lie where only its
// owner may enter (a clone under /root). Empty with why_not set when no copy
// could be made.
std::string CopyOfProgramIn(const std::string &program, const std::string &folder, std::string &why_not);

#endif
