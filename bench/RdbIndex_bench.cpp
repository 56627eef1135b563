// Loading a large index, and matching a folder of names against a large
// archive, each beside its floor: a plain C parse of the same bytes, and
// plain hash lookups of the same names.
#include <memory>
#include <unordered_map>

#include "ArchiveBench.h"
#include "FileStream.h"
#include "PlainIndexParse.h"
#include "RdbFile.h"
#include "UtilsString.h"

namespace {

constexpr uint32_t kG1m = 0x563BDEF1;
constexpr uint32_t kG1t = 0xAFBEC60C;
constexpr uint32_t kNameType = 0xBF6B52C7;

size_t Scaled(size_t n)
{
    return std::max<size_t>(1000, static_cast<size_t>(n * bench::Scale()));
}

// A folder with the containers an index names (empty: loading only opens them).
struct IndexFixture
{
    bench::ScratchDir dir;
    std::string rdb_path;
    std::map<size_t, std::string> plain;  // entry count -> index bytes
    std::string named;                    // index with a name table for every entry
    std::vector<std::string> folder;      // names of files to match
    std::vector<uint32_t> shared_ids;

    IndexFixture()
    {
        rdb_path = dir.path() + "/big.rdb";
        for (const char *suffix : {".bin", ".bin1", ".bin2", ".bin_9"})
            bench::WriteWhole(rdb_path + suffix, "");
    }

    static std::string Address(size_t i)
    {
        static const char *tails[] = {"", "#1", "#2", "&9"};
        char text[64];
        snprintf(text, sizeof(text), "%zx@%zx%s", i * 0x2A40, 0x30 + (i * 37) % 0x8000, tails[i % 4]);
        return text;
    }

    const std::string &Plain(size_t count)
    {
        std::string &index = plain[count];
        if (index.empty()) {
            index = bench::IndexHeader(static_cast<uint32_t>(count));
            for (size_t i = 0; i < count; i++)
                bench::AppendIndexRecord(index, Address(i), 1000 + i, static_cast<uint32_t>(0x10000000 + i * 7919),
                                         i % 2 ? kG1m : kG1t, i % 2 ? bench::kCompressedFlag : 0);
        }
        return index;
    }

    // count entries plus one name table in ".bin" at offset 0 naming them all.
    const std::string &Named(size_t count)
    {
        if (!named.empty())
            return named;
        std::string table = "_RNK0000";
        bench::PutU32(table, 24);
        bench::PutU32(table, static_cast<uint32_t>(count));
        bench::PutU32(table, 0);
        bench::PutU32(table, 0);
        // Every named entry points at one small raw record after the table,
        // so that a reimport finds a record to carry over.
        named = bench::IndexHeader(static_cast<uint32_t>(count + 1));
        std::string shared_record = bench::DataRecord(std::string(64, 's'), false, 0, kG1m);
        for (size_t i = 0; i < count; i++) {
            const uint32_t id = static_cast<uint32_t>(0x10000000 + i * 7919);
            char name[64];
            snprintf(name, sizeof(name), "\xEF\xBC\xBBModel_%06zu\xEF\xBC\xBD", i);
            const uint32_t record_size = static_cast<uint32_t>(24 + strlen(name) + 1);
            table += "IRNK0000";
            bench::PutU32(table, record_size);
            bench::PutU32(table, id);
            bench::PutU32(table, 1);
            bench::PutU32(table, 24);
            table += name;
            table.push_back('\0');
            shared_ids.push_back(id);
        }
        std::string bin = bench::DataRecord(table, false, 0xFFFF0000, kNameType);
        bin.resize((bin.size() + 15) / 16 * 16, '\0');
        char address[64];
        snprintf(address, sizeof(address), "%zx@%zx", bin.size(), shared_record.size());
        for (size_t i = 0; i < count; i++)
            bench::AppendIndexRecord(named, address, 64, shared_ids[i], i % 2 ? kG1m : kG1t, 0);
        bench::AppendIndexRecord(named, "0@0", table.size(), 0xFFFF0000, kNameType, 0);
        bench::WriteWhole(rdb_path + ".bin", bin + shared_record);

        // Every hundredth entry, typed as extraction names them, some by bare name.
        for (size_t i = 0; i < count && folder.size() < 2000; i += std::max<size_t>(1, count / 2000)) {
            char file[64];
            snprintf(file, sizeof(file), "model_%06zu%s", i, i % 3 == 0 ? "" : (i % 2 ? ".G1M" : ".g1t"));
            folder.push_back(file);
        }
        return named;
    }
};

IndexFixture &Fixture()
{
    static IndexFixture fixture;
    return fixture;
}

// ---- loading ----

// Times RdbFile::Load of the index alone: making and freeing the archive
// object are left out.
void TimeLoads(benchmark::State &state, const std::string &index)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<RdbFile> rdb(new RdbFile(Fixture().rdb_path));
        state.ResumeTiming();
        if (!rdb->Load(reinterpret_cast<const uint8_t *>(index.data()), index.size()))
            state.SkipWithError("load failed");
        state.PauseTiming();
        rdb.reset();
        state.ResumeTiming();
    }
}

void Load_ours(benchmark::State &state)
{
    TimeLoads(state, Fixture().Plain(static_cast<size_t>(state.range(0))));
    state.SetComplexityN(state.range(0));
}

using PlainEntry = plain::Entry;

// The plain parse, then each container opened once, as a C loader would.
bool PlainParse(const uint8_t *buf, size_t size, std::vector<PlainEntry> *entries, std::vector<FILE *> *bins,
                const std::string &rdb_path)
{
    std::vector<std::string> suffixes;
    if (!plain::ParseIndex(buf, size, entries, &suffixes))
        return false;
    for (const std::string &s : suffixes) {
        FILE *f = fopen((rdb_path + s).c_str(), "rb");
        if (!f)
            return false;
        bins->push_back(f);
    }
    return true;
}

void Load_floor(benchmark::State &state)
{
    const std::string &index = Fixture().Plain(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<PlainEntry> entries;
        std::vector<FILE *> bins;
        if (!PlainParse(reinterpret_cast<const uint8_t *>(index.data()), index.size(), &entries, &bins,
                        Fixture().rdb_path))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(entries.data());
        state.PauseTiming();
        for (PlainEntry &e : entries) {
            free(e.address);
            free(e.extra);
        }
        for (FILE *f : bins)
            fclose(f);
        state.ResumeTiming();
    }
}

BENCHMARK(Load_ours)->Name("Load/ours")->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(Load_floor)->Name("Load/floor")->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Loading with a name table that names every entry (no floor: for the record).
void LoadNamed(benchmark::State &state)
{
    TimeLoads(state, Fixture().Named(Scaled(200000)));
}
BENCHMARK(LoadNamed)->Name("LoadWithNames")->Unit(benchmark::kMillisecond);

// ---- matching a folder by name ----

RdbFile &NamedArchive()
{
    static RdbFile rdb(Fixture().rdb_path);
    static bool loaded = [] {
        const std::string &index = Fixture().Named(Scaled(200000));
        return rdb.Load(reinterpret_cast<const uint8_t *>(index.data()), index.size());
    }();
    (void)loaded;
    return rdb;
}

void Match_ours(benchmark::State &state)
{
    RdbFile &rdb = NamedArchive();
    const std::vector<std::string> &folder = Fixture().folder;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string &name : folder)
            found += rdb.FindFileByName(name) != SIZE_MAX;
    }
    if (found != folder.size())
        state.SkipWithError("a name was not found");
    state.counters["files"] = static_cast<double>(folder.size());
}

void Match_floor(benchmark::State &state)
{
    NamedArchive();
    // Lower-cased stored name to entry position, and the table's extensions.
    static std::unordered_map<std::string, size_t> by_name = [] {
        std::unordered_map<std::string, size_t> map;
        const size_t count = Scaled(200000);
        for (size_t i = 0; i < count; i++) {
            char name[32];
            snprintf(name, sizeof(name), "model_%06zu", i);
            map.emplace(name, i);
        }
        return map;
    }();
    static const std::unordered_map<std::string, uint32_t> extensions = {{".g1m", kG1m}, {".g1t", kG1t}};
    const std::vector<std::string> &folder = Fixture().folder;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string &name : folder) {
            std::string lower = Utils::ToLowerCase(name);
            size_t dot = lower.rfind('.');
            if (dot != std::string::npos && extensions.count(lower.substr(dot)))
                lower.resize(dot);
            found += by_name.find(lower) != by_name.end();
        }
    }
    if (found != folder.size())
        state.SkipWithError("a name was not found");
}

BENCHMARK(Match_ours)->Name("MatchFolder/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Match_floor)->Name("MatchFolder/floor")->Unit(benchmark::kMicrosecond);

// Matching and reimporting the folder's files (4 KiB each) into ".bin_9", as
// the reimport menu does (no floor: for the record).
void MatchAndReimport(benchmark::State &state)
{
    RdbFile &rdb = NamedArchive();
    const std::vector<std::string> &folder = Fixture().folder;
    const std::string files = Fixture().dir.path() + "/reimport";
    std::filesystem::create_directories(files);
    bench::DataSource source;
    for (const std::string &name : folder)
        bench::WriteWhole(files + "/" + name, source.Take(4096));
    if (!rdb.SetWriteBin(Fixture().rdb_path + ".bin_9", -1, 9))
        state.SkipWithError("no write container");
    for (auto _ : state) {
        for (const std::string &name : folder) {
            size_t idx = rdb.FindFileByName(name);
            FileStream input("rb");
            if (idx == SIZE_MAX || !input.LoadFromFile(files + "/" + name, true) || !rdb.ReimportFile(idx, &input))
                state.SkipWithError("reimport failed");
        }
    }
}
BENCHMARK(MatchAndReimport)->Name("MatchAndReimportFolder")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWithRatios(argc, argv);
}
