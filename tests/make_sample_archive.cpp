// Writes a small sample archive into the folder given as argument and prints
// the path of its .rdb index: a few entries, raw and zlib-chunked, in two
// containers and one external file, with a name table, so that the tool can
// be tried without a game installed.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ArchiveBuilder.h"

namespace {

constexpr uint32_t kTypeG1m = 0x563BDEF1;
constexpr uint32_t kTypeG1t = 0xAFBEC60C;
constexpr uint32_t kTypeMtl = 0x5153729B;
constexpr uint32_t kTypeKts = 0x4F16D0EF;

std::string Repeat(const std::string &line, int times)
{
    std::string text;
    for (int i = 0; i < times; i++)
        text += std::to_string(i) + ": " + line + "\n";
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "Usage: %s folder\n", argc > 0 ? argv[0] : "make_sample_archive");
        return 2;
    }

    ArchiveBuilder builder;
    builder.AddNameTable(0x100, {{0x2f, "body"}, {0x30, "face"}, {0x31, "sky"}});
    builder.Add(0x2f, kTypeG1m, Repeat("raw model data of the sample body", 40));
    // More than one 0x4000-byte chunk.
    builder.Add(0x30, kTypeG1t, Repeat("compressed texture data of the sample face", 1200), true);
    builder.Add(0x31, kTypeG1t, Repeat("compressed texture of the sky, kept in container 3", 50), true, 3);
    // No name in the table: extracted as 0x00000040.mtl.
    builder.Add(0x40, kTypeMtl, "material without a stored name\n");
    builder.AddExternal(0x50, kTypeKts, "external file kept in data/0x00000050.file\n");

    try {
        printf("%s\n", builder.Write(argv[1], "sample.rdb").c_str());
    } catch (const std::exception &e) {
        fprintf(stderr, "Cannot write the sample archive: %s\n", e.what());
        return 1;
    }
    return 0;
}
