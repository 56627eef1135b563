// Extracting damaged archives into folders: every entry of an archive built
// from the input (index, containers, name tables, external files) goes into
// an empty folder beside the archive's own and into the archive's own folder,
// as the console does for a single file. Nothing may be written outside those
// two folders, none of the archive's files (index, containers, external
// files) may change, and a file extracted into the empty folder must be
// where its name says and hold what extraction to a stream gives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "FuzzArchive.h"
#include "FuzzSink.h"
#include "FuzzWorkspace.h"

using namespace fuzz_archive;

namespace {

constexpr size_t kMaxEntries = 64;
constexpr uint64_t kMaxCompared = 1 << 20;

[[noreturn]] void Fail(const char *what, const std::string &path)
{
    fprintf(stderr, "%s: %s\n", what, path.c_str());
    abort();
}

// A stored name that would put the file outside the target folder.
bool LeavesFolder(const std::string &name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    if (name.find(':') != std::string::npos)
        return true;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..")
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// Where extraction into folder (ending in '/') puts the entry.
std::string OutputPath(const OpenRdb &rdb, const RdbEntry &entry, const std::string &folder)
{
    std::string path = folder;
    auto name = rdb.Names().find(entry.file_id);
    path += name != rdb.Names().end() && !LeavesFolder(name->second) ? name->second : HexId(entry.file_id);
    // '\\' separates folders on every system, as '/' does.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (const char *extension = ExtensionOfType(entry.type_id)) {
        const std::string ext = extension;
        if (path.size() < ext.size() || Lower(path.substr(path.size() - ext.size())) != ext)
            path += ext;
    }
    return path;
}

// The archive's own files below folder, relative to it: the index, the
// write container, the containers the entries name, their external files.
std::set<std::string> ArchiveFiles(const OpenRdb &rdb)
{
    std::set<std::string> own = {"x.rdb", "x.rdb.bin_9"};
    for (const RdbEntry &entry : rdb.Entries())
        own.insert(entry.external ? "data/" + HexId(entry.file_id) + ".file" : "x.rdb" + entry.bin_suffix);
    return own;
}

bool Below(const std::string &path, const std::string &folder)
{
    return path.compare(0, folder.size(), folder) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Image image = ParseImage(data, size);
    FuzzWorkspace &ws = FuzzWorkspace::Get();
    const std::string run = ws.FreshFolder("run");
    const std::string rdb_path = LayOut(image, "run/deep/arc");
    ws.FreshFolder("run/deep/out");
    ws.Write("run/sentinel", "outside");
    ws.Write("run/deep/sentinel/keep", "outside");

    OpenRdb rdb(rdb_path);
    const bool loaded = rdb.LoadString(image.index);
    if (loaded) {
        // Files the archive does not refer to are no part of it: drop them,
        // so that everything left in its folder is one of its own.
        const std::set<std::string> own = ArchiveFiles(rdb);
        for (const auto &file : FuzzWorkspace::Snapshot(ws.Path("run/deep/arc"))) {
            if (!own.count(file.first))
                std::filesystem::remove(ws.Path("run/deep/arc/" + file.first));
        }
    }
    const std::map<std::string, std::string> before = FuzzWorkspace::Snapshot(run);

    const std::string out = ws.Path("run/deep/out/");
    const std::string arc = ws.Path("run/deep/arc/");
    for (size_t i = 0; loaded && i < rdb.GetNumFiles() && i < kMaxEntries; i++) {
        if (rdb.ExtractFile(i, out, true)) {
            const std::string path = OutputPath(rdb, rdb.Entries()[i], out);
            std::error_code error;
            const uint64_t written = std::filesystem::file_size(path, error);
            if (error)
                Fail("extracted, but not where its name says", path);
            if (written <= kMaxCompared) {
                FuzzSink expected;
                std::ifstream in(path, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (!rdb.ExtractFile(i, &expected, true) ||
                    bytes != std::string(expected.bytes().begin(), expected.bytes().end()))
                    Fail("the file differs from extraction to a stream", path);
            }
        }
        rdb.ExtractFile(i, arc, true);
    }

    const std::map<std::string, std::string> after = FuzzWorkspace::Snapshot(run);
    for (const auto &file : before) {
        auto now = after.find(file.first);
        if (now == after.end())
            Fail("removed", file.first);
        if (now->second != file.second)
            Fail("overwritten", file.first);
    }
    for (const auto &file : after) {
        if (!before.count(file.first) && !Below(file.first, "deep/out/") && !Below(file.first, "deep/arc/"))
            Fail("written outside the target folders", file.first);
    }
    for (const auto &entry : std::filesystem::directory_iterator(ws.Root())) {
        if (entry.path().filename() != "run")
            Fail("written outside the workspace's run folder", entry.path().string());
    }
    return 0;
}
