// Running other programs, through the command interpreter or as a new process.
#include "UtilsSystem.h"

namespace Utils {

int RunCmd(const std::string &program, const std::vector<std::string> &args)
{
    // The program text is the caller's own; the arguments are quoted so the
    // interpreter passes each on whole, expanding nothing inside it.
    std::string command_line = program;
    for (const std::string &argument : args)
        command_line += " " + platform::QuoteCommandArgument(argument);
    return platform::RunCommandLine(command_line);
}

int RunProgram(const std::string &program, const std::vector<std::string> &args, bool wait)
{
    return platform::RunProcess(program, args, wait);
}

} // namespace Utils
