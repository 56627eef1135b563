#include "console_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UtilsConsole.h"

namespace {

[[noreturn]] void EndRunAtEndOfInput()
{
    // Every write to a container or the index is complete before a read, so
    // leaving here loses nothing; exit() flushes and closes the streams.
    exit(-1);
}

int NextChar()
{
    int c = getchar();
    if (c == EOF)
        EndRunAtEndOfInput();
    return c;
}

} // namespace

char ReadChoice(const char *choices)
{
    for (;;) {
        int c = NextChar();
        if (c != 0 && strchr(choices, c))
            return static_cast<char>(c);
    }
}

char ReadAnyChar()
{
    return static_cast<char>(NextChar());
}

bool ReadLine(std::string *line, size_t max_length)
{
    line->clear();
    int c = getchar();
    if (c == EOF)
        EndRunAtEndOfInput();

    bool too_long = false;
    while (c != EOF && c != '\n') {
        // Past the limit the rest of the line is only consumed, so that it can
        // neither grow without bound nor spill into the next answer.
        if (!too_long) {
            if (line->size() < max_length)
                line->push_back(static_cast<char>(c));
            else
                too_long = true;
        }
        c = getchar();
    }

    if (too_long) {
        line->clear();
        return false;
    }
    return true;
}

void DiscardPendingInput()
{
    Utils::DiscardPendingInput(stdin);
}
