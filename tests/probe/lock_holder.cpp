// Holds archive locks from another process, for the lock tests:
//   lock_holder PATH...  takes the lock on each PATH in turn as a run of the
//                        tool takes it (a writing run: the index, then its
//                        write container), prints "taken", or "busy" or
//                        "failed" for the first one not had, and, when all
//                        are taken, holds them until its standard input ends.
#include <cstdio>
#include <memory>
#include <vector>

#include "UtilsFileLock.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 99;
    std::vector<std::unique_ptr<Utils::FileLock>> locks;
    Utils::FileLock::Result result = Utils::FileLock::Result::taken;
    for (int i = 1; i < argc && result == Utils::FileLock::Result::taken; i++) {
        locks.emplace_back(new Utils::FileLock);
        result = locks.back()->TryLock(argv[i]);
    }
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
