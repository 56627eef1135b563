// Holds an archive lock from another process, for the lock tests:
//   lock_holder PATH   takes the lock on PATH as a run of the tool takes it,
//                      prints "taken", "busy" or "failed", and, when taken,
//                      holds it until its standard input ends.
#include <cstdio>

#include "UtilsFileLock.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 99;
    Utils::FileLock lock;
    const Utils::FileLock::Result result = lock.TryLock(argv[1]);
    const char *said = result == Utils::FileLock::Result::taken  ? "taken\n"
                       : result == Utils::FileLock::Result::busy ? "busy\n"
                                                                 : "failed\n";
    fputs(said, stdout);
    fflush(stdout);
    if (result != Utils::FileLock::Result::taken)
        return 1;
    while (getchar() != EOF) {
    }
    return 0;
}
