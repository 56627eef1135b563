#include "UtilsSystem.h"

#include "TempDir.h"
#include "TestPlatform.h"
#include "UtilsPath.h"
#include "WindowsCommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

// Arguments that a command line would split or expand if they were not passed whole.
// Those that run a command would create the file "injected" in the current folder.
const std::vector<std::string> kTrickyArguments = {
    "plain", "with blank", "it's", "\"double\"", "$HOME", "$(echo injected)", "`echo x`", "%PATH%", "", "a\\b",
    "$(echo x>injected)", "`echo x>injected`", ";echo x>injected", "'; echo x>injected; '",
};

// Runs the calls of a test in its own folder, so that an injected command
// would leave its file there; the old current folder comes back afterwards.
class InFolder
{
public:
    explicit InFolder(const std::string &folder) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(test_platform::Utf8Path(folder));
    }
    ~InFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

std::string Bracketed(const std::vector<std::string> &arguments)
{
    std::string text;
    for (const std::string &argument : arguments)
        text += "[" + argument + "]";
    return text;
}

// Children of this process that have ended but were never reaped.
int CountZombieChildren()
{
    int zombies = 0;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    const std::string parent = std::to_string(getpid());
    while (dirent *entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == parent)
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

TEST(RunProgram, ExitCodesAndFailures)
{
    SKIP_ON_WINDOWS("the POSIX shell and its tools; the probe tests below cover every platform");
    EXPECT_EQ(Utils::RunProgram("sh", {"-c", "exit 3"}, true), 3);
    EXPECT_EQ(Utils::RunProgram("true", {}, true), 0);
    EXPECT_EQ(Utils::RunProgram("sh", {"-c", "exit 255"}, true), 255);
    EXPECT_EQ(Utils::RunProgram("sh", {"-c", "kill -9 $$"}, true), -1); // no exit code to read
    EXPECT_EQ(Utils::RunProgram("velmor-no-such-program", {}, true), -1);
    EXPECT_EQ(Utils::RunProgram("velmor-no-such-program", {}, false), -1);
    EXPECT_EQ(Utils::RunProgram("/no/such/dir/program", {}, false), -1);
}

TEST(RunProgram, WithoutWaitReturnsAtOnceAndLeavesNoZombie)
{
    SKIP_ON_WINDOWS("the POSIX shell and its tools; the probe tests below cover every platform");
    // The child waits (ten seconds at most) for a file that we create only
    // after RunProgram has returned, then ends with an error.
    TempDir dir;
    const std::string go = dir.file("go"), done = dir.file("done");
    const std::string script =
        "for i in $(seq 200); do [ -e \"$0\" ] && break; sleep 0.05; done; : > \"$1\"; exit 7";
    EXPECT_EQ(Utils::RunProgram("sh", {"-c", script, go, done}, false), 0);
    dir.write("go", "");

    for (int i = 0; i < 200 && !dir.exists("done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(dir.exists("done"));
    // Once it has ended it must not stay a zombie.
    int zombies = CountZombieChildren();
    for (int i = 0; i < 100 && zombies != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zombies = CountZombieChildren();
    }
    EXPECT_EQ(zombies, 0);
}

TEST(RunProgram, ArgumentsArriveWhole)
{
    SKIP_ON_WINDOWS("the POSIX shell and its tools; the probe tests below cover every platform");
    TempDir dir;
    const std::string out = dir.file("args.txt");
    std::vector<std::string> arguments = {"-c", "for a; do printf '[%s]' \"$a\"; done > \"$0\"", out};
    arguments.insert(arguments.end(), kTrickyArguments.begin(), kTrickyArguments.end());
    ASSERT_EQ(Utils::RunProgram("sh", arguments, true), 0);
    EXPECT_EQ(dir.read("args.txt"), Bracketed(kTrickyArguments));
}

TEST(RunCmd, ArgumentsArriveWholeAndNothingIsExpanded)
{
    SKIP_ON_WINDOWS("the POSIX shell and its tools; the probe tests below cover every platform");
    TempDir dir;
    const std::string program = ">'" + dir.file("args.txt") + "' printf '[%s]'";
    InFolder in_folder(dir.path());
    ASSERT_EQ(Utils::RunCmd(program, kTrickyArguments), 0);
    EXPECT_EQ(dir.read("args.txt"), Bracketed(kTrickyArguments));
    EXPECT_FALSE(dir.exists("injected"));
}

TEST(RunCmd, GivesTheInterpretersResult)
{
    SKIP_ON_WINDOWS("the POSIX shell and its tools; the probe tests below cover every platform");
    EXPECT_EQ(Utils::RunCmd("exit 3", {}), 3); // the program text alone, as the caller wrote it
    EXPECT_EQ(Utils::RunCmd("test", {"a b", "=", "a b"}), 0);
    EXPECT_EQ(Utils::RunCmd("test", {"a", "=", "b"}), 1);
    EXPECT_EQ(Utils::RunCmd("velmor-no-such-program 2>/dev/null", {}), 127);
}

// The same behaviours through the probe program, which runs on every platform.
const std::string kProbe = VELMOR_ARGS_PROBE_EXE;

// The probe as the command interpreter takes a program name: with '\\' on
// Windows, and with its drive, so that it is found from any current folder.
const std::string kProbeFull = std::filesystem::absolute(kProbe).string();
std::string ProbeCommand()
{
    return test_platform::kWindows ? Utils::WindowsPath(kProbeFull) : kProbeFull;
}

// Characters that either interpreter would act on outside quotes, or even inside them.
const std::vector<std::string> kInterpreterArguments = {
    "a&b", "x|y", "<in>", "^caret", "%%", "!bang!", "(paren)", "semi;colon", "trailing\\", "quote\"in\\\"side",
    "&echo x>injected", "\"&echo x>injected&\"", "|echo x>injected",
};

TEST(RunProgramProbe, ExitCodesAndArgumentsArriveWhole)
{
    EXPECT_EQ(Utils::RunProgram(kProbe, {"exit", "3"}, true), 3);
    EXPECT_EQ(Utils::RunProgram(kProbe, {"exit", "0"}, true), 0);
    EXPECT_EQ(Utils::RunProgram(kProbe, {"exit", "255"}, true), 255);
    EXPECT_EQ(Utils::RunProgram("velmor-no-such-program", {}, true), -1);

    TempDir dir;
    std::vector<std::string> arguments = {"write", dir.file("args.txt")};
    std::vector<std::string> passed = kTrickyArguments;
    passed.insert(passed.end(), kInterpreterArguments.begin(), kInterpreterArguments.end());
    arguments.insert(arguments.end(), passed.begin(), passed.end());
    ASSERT_EQ(Utils::RunProgram(kProbe, arguments, true), 0);
    EXPECT_EQ(dir.read("args.txt"), Bracketed(passed));
}

TEST(RunProgramProbe, ProgramTextIsReadAsACommandLine)
{
    // The first token names the program, the rest come before the given arguments.
    EXPECT_EQ(Utils::RunProgram(ProbeCommand() + " exit 3", {}, true), 3);
    TempDir dir;
    ASSERT_EQ(Utils::RunProgram(ProbeCommand() + "\twrite \"" + dir.file("lead.txt") + "\" \"x y\" a\\b", {"given"}, true), 0);
    EXPECT_EQ(dir.read("lead.txt"), "[x y][a\\b][given]");

    // A program in a folder with a blank in its name, quoted.
    const std::string copy = dir.file("with blank/args probe" + std::string(test_platform::kWindows ? ".exe" : ""));
    std::filesystem::create_directories(test_platform::Utf8Path(dir.file("with blank")));
    std::filesystem::copy_file(kProbe, test_platform::Utf8Path(copy));
    const std::string quoted = "\"" + (test_platform::kWindows ? Utils::WindowsPath(copy) : copy) + "\"";
    EXPECT_EQ(Utils::RunProgram(quoted + " exit 4", {}, true), 4);
    EXPECT_EQ(Utils::RunProgram(quoted, {"exit", "5"}, true), 5);
    EXPECT_EQ(Utils::RunProgram(quoted, {"exit", "6"}, false), 0);
    EXPECT_EQ(Utils::RunProgram("", {"exit", "0"}, true), -1);
}

TEST(WindowsCommandLine, SplitsAsTheWindowsRuntime)
{
    using Words = std::vector<std::string>;
    const struct
    {
        const char *text;
        Words words;
    } cases[] = {
        {"prog", {"prog"}},
        {"prog -x", {"prog", "-x"}},
        {"prog \t a  b ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\tool.exe\" -a \"b c\"", {"C:\\Program Files\\tool.exe", "-a", "b c"}},
        {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},       // no escapes in the program
        {"pro\"g x\"y z", {"prog xy", "z"}},
        {"p a\\b c\\\\", {"p", "a\\b", "c\\\\"}},       // backslashes before no quote stay
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},             // 2n backslashes: n, and the quote groups
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},               // 2n + 1: n and a literal quote
        {"p \"\" x", {"p", "", "x"}},
        {"p \"a\"\"b\" c", {"p", "a\"b", "c"}},          // a doubled quote inside quotes
        {"p \"open end", {"p", "open end"}},
        {"", {}},
        // A leading blank ends an empty program name; the words after it are arguments.
        {" prog a", {"", "prog", "a"}},
        {"   ", {""}},
        {"\t\"a b\" c\\\"d", {"", "a b", "c\"d"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windows_command_line::Split(c.text), c.words) << c.text;
}

TEST(RunProgramProbe, WithoutWaitReturnsAtOnce)
{
    // The child waits for a file that we create only after RunProgram has returned.
    TempDir dir;
    EXPECT_EQ(Utils::RunProgram(kProbe, {"wait", dir.file("go"), dir.file("done")}, false), 0);
    EXPECT_FALSE(dir.exists("done"));
    dir.write("go", "");
    for (int i = 0; i < 200 && !dir.exists("done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(dir.exists("done"));
}

TEST(RunCmdProbe, ArgumentsArriveWholeAndNothingIsExpanded)
{
    TempDir dir;
    std::vector<std::string> arguments = {"write", dir.file("args.txt")};
    std::vector<std::string> passed = kTrickyArguments;
    if (test_platform::RunningUnderWine()) {
        // Wine's cmd drops the carets before it expands variables, Windows' own
        // after: there a variable reference cannot be passed literally.
        passed.erase(std::find(passed.begin(), passed.end(), "%PATH%"));
    }
    passed.insert(passed.end(), kInterpreterArguments.begin(), kInterpreterArguments.end());
    arguments.insert(arguments.end(), passed.begin(), passed.end());
    InFolder in_folder(dir.path());
    ASSERT_EQ(Utils::RunCmd(ProbeCommand(), arguments), 0);
    EXPECT_EQ(dir.read("args.txt"), Bracketed(passed));
    EXPECT_FALSE(dir.exists("injected"));
    EXPECT_EQ(Utils::RunCmd(ProbeCommand(), {"exit", "5"}), 5);
}

TEST(RunCmdWindows, GivesTheInterpretersResult)
{
    SKIP_UNLESS_WINDOWS("the results of cmd.exe");
    EXPECT_EQ(Utils::RunCmd("exit 3", {}), 3); // the program text alone, as the caller wrote it
    EXPECT_EQ(Utils::RunCmd("velmor-no-such-program 2>NUL", {}), 9009);
}

} // namespace
