// Invariant checks of the streams: print the condition, file and line, then
// abort. Unlike assert() they stay on in release builds.
#ifndef BRISVEL_CHECK_H
#define BRISVEL_CHECK_H

#include <cstdio>
#include <cstdlib>

#define BRISVEL_CHECK(condition)                                                            \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #condition, __FILE__, \
                    __LINE__);                                                              \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

#endif
