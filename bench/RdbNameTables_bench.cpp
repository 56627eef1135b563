// Name tables made to be slow, each beside an ordinary table of the same size
// (the "floor" of each row): a long run without a zero byte that many small
// records point into, the same with a zero byte at its end, and an index
// whose records all name one table (alike, or differing where the reading
// does not look). Each ratio should stay near 1.
#include <memory>

#include "ArchiveBench.h"
#include "RdbFile.h"
#include "RnkFile.h"

namespace {

constexpr uint32_t kNameType = 0xBF6B52C7;

size_t TableSize()
{
    return std::max<size_t>(1 << 16, static_cast<size_t>((16u << 20) * bench::Scale()));
}

std::string TableHeader()
{
    std::string t = "_RNK0000";
    bench::PutU32(t, 24);
    bench::PutU32(t, 0);
    bench::PutU32(t, 0);
    bench::PutU32(t, 0);
    return t;
}

// Ordinary records with short names, up to size bytes.
std::string BenignTable(size_t size)
{
    std::string t = TableHeader();
    for (uint32_t id = 0; t.size() + 64 < size; id++) {
        char name[48];
        snprintf(name, sizeof(name), "\xEF\xBC\xBBmodel_%08u\xEF\xBC\xBD", id);
        t += "IRNK0000";
        bench::PutU32(t, static_cast<uint32_t>(24 + strlen(name) + 1));
        bench::PutU32(t, id);
        bench::PutU32(t, 1);
        bench::PutU32(t, 24);
        t += name;
        t.push_back('\0');
    }
    t.resize(size, '\0');
    return t;
}

// Half the table small records, each pointing into the other half: one run
// of letters, closed by a zero byte at the very end or not at all.
std::string RunTable(size_t size, bool closed)
{
    std::string t = TableHeader();
    const size_t records = (size / 2) / 24;
    const size_t run_at = t.size() + records * 24;
    for (size_t k = 0; k < records; k++) {
        const size_t r = t.size();
        t += "IRNK0000";
        bench::PutU32(t, 24);
        bench::PutU32(t, static_cast<uint32_t>(k));
        bench::PutU32(t, 1);
        bench::PutU32(t, static_cast<uint32_t>(run_at + (k * 7) % 4096 - r));
    }
    t.resize(size, 'r');
    if (closed)
        t.back() = '\0';
    return t;
}

bool LoadTable(const std::string &t)
{
    RnkFile table;
    return table.Load(reinterpret_cast<const uint8_t *>(t.data()), t.size());
}

void Table(benchmark::State &state, bool closed)
{
    static const std::string benign = BenignTable(TableSize());
    const std::string hostile = RunTable(TableSize(), closed);
    bench::SideBySide(state, 3, [] {}, [] { return LoadTable(benign); }, [&] { return LoadTable(hostile); });
}

void RunWithoutZero(benchmark::State &state)
{
    Table(state, false);
}

void RunClosedAtTheEnd(benchmark::State &state)
{
    Table(state, true);
}

BENCHMARK(RunWithoutZero)->Name("RnkLoad/run_without_zero")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RunClosedAtTheEnd)->Name("RnkLoad/run_closed_at_end")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One 1 MiB table in ".bin", named by 5,000 index records, against an index
// with one record for it; the records agree in everything, or differ in what
// reading the table does not use (uncompressed size, other flag bits).
void ManyRecordsOneTable(benchmark::State &state, bool records_differ)
{
    static bench::ScratchDir dir;
    const std::string rdb_path = dir.path() + "/names.rdb";
    const std::string table = BenignTable(std::max<size_t>(1 << 14, static_cast<size_t>((1u << 20) * bench::Scale())));
    bench::WriteWhole(rdb_path + ".bin", bench::DataRecord(table, true, 0xFFFF0000, kNameType));
    auto index_of = [&](size_t records) {
        std::string index = bench::IndexHeader(static_cast<uint32_t>(records));
        for (size_t i = 0; i < records; i++) {
            const uint32_t k = records_differ ? static_cast<uint32_t>(i) : 0;
            bench::AppendIndexRecord(index, "0@0", table.size() + k, 0xFFFF0000 + static_cast<uint32_t>(i), kNameType,
                                     bench::kCompressedFlag | (k & 0xFF));
        }
        return index;
    };
    const std::string one = index_of(1), many = index_of(5000);
    auto load = [&](const std::string &index) {
        RdbFile rdb(rdb_path);
        return rdb.Load(reinterpret_cast<const uint8_t *>(index.data()), index.size());
    };
    bench::SideBySide(state, 3, [] {}, [&] { return load(one); }, [&] { return load(many); });
}

void ManyAlikeRecordsOneTable(benchmark::State &state)
{
    ManyRecordsOneTable(state, false);
}

void ManyDifferingRecordsOneTable(benchmark::State &state)
{
    ManyRecordsOneTable(state, true);
}

BENCHMARK(ManyAlikeRecordsOneTable)->Name("RdbLoad/5000_records_one_table")->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ManyDifferingRecordsOneTable)->Name("RdbLoad/5000_differing_records_one_table")->UseManualTime()
    ->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWithRatios(argc, argv);
}
