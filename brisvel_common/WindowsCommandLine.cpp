#include "WindowsCommandLine.h"

namespace windows_command_line {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> Split(const std::string &command_line)
{
    std::vector<std::string> tokens;
    const char *p = command_line.c_str();

    if (*p == '\0')
        return tokens;

    // The program: quotes only group, backslashes are plain characters. A
    // leading blank ends it at once, empty, as the runtime has it.
    std::string program;
    bool in_quotes = false;
    for (; *p != '\0' && (in_quotes || !IsBlank(*p)); ++p) {
        if (*p == '"')
            in_quotes = !in_quotes;
        else
            program += *p;
    }
    tokens.push_back(program);

    while (true) {
        while (IsBlank(*p))
            ++p;
        if (*p == '\0')
            return tokens;

        std::string argument;
        in_quotes = false;
        while (true) {
            size_t backslashes = 0;
            while (*p == '\\') {
                ++p;
                ++backslashes;
            }
            bool copy = true;
            if (*p == '"') {
                // 2n backslashes and a quote: n backslashes, the quote groups;
                // 2n + 1: n backslashes and a literal quote. Inside quotes a
                // doubled quote stands for one.
                if (backslashes % 2 == 0) {
                    if (in_quotes && p[1] == '"') {
                        ++p;
                    } else {
                        copy = false;
                        in_quotes = !in_quotes;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, '\\');
            if (*p == '\0' || (!in_quotes && IsBlank(*p)))
                break;
            if (copy)
                argument += *p;
            ++p;
        }
        tokens.push_back(argument);
    }
}

} // namespace windows_command_line
