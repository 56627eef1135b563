// Console input of the front-end: menu choices read one character at a time,
// names and paths read as lines, and the discard of what the user typed ahead.
// Once standard input has ended no answer can ever come, so every read ends
// the run there with the exit status -1; nothing more reaches the archive.
#ifndef VELMOR_CONSOLE_INPUT_H
#define VELMOR_CONSOLE_INPUT_H

#include <cstddef>
#include <string>

// Reads characters until one of `choices` arrives and returns it; everything
// else (newlines included) is skipped silently.
char ReadChoice(const char *choices);

// Reads one character, whatever it is (the waits for Enter).
char ReadAnyChar();

// Reads one line without its line end into `line`. A line longer than
// `max_length` is consumed whole and refused: false, `line` left empty.
// A last line without a line end still counts as a line.
bool ReadLine(std::string *line, size_t max_length);

// Drops pending input: at a terminal, everything typed and not yet read; on a
// pipe or a file, the rest of the current line, so that a script can give one
// answer per line.
void DiscardPendingInput();

#endif
