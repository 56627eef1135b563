// A small program for the process tests, the same on every platform:
//   args_probe write OUT ARGS...  writes each ARG in brackets to the file OUT
//   args_probe exit N             ends with exit code N
//   args_probe wait GO DONE       waits (ten seconds at most) for the file GO,
//                                 then creates DONE and ends with exit code 7
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool Exists(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    fclose(file);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "write") == 0) {
        FILE *out = fopen(argv[2], "wb");
        if (!out)
            return 100;
        for (int i = 3; i < argc; i++)
            fprintf(out, "[%s]", argv[i]);
        return fclose(out) == 0 ? 0 : 101;
    }
    if (argc == 3 && strcmp(argv[1], "exit") == 0)
        return atoi(argv[2]);
    if (argc == 4 && strcmp(argv[1], "wait") == 0) {
        for (int i = 0; i < 200 && !Exists(argv[2]); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FILE *done = fopen(argv[3], "wb");
        if (done)
            fclose(done);
        return 7;
    }
    return 99;
}
