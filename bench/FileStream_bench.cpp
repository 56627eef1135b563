// FileStream against plain stdio on the archive's access pattern: seek to a
// record, read it, and the next record usually follows right after.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileStream.h"
#include "MemoryStream.h"

namespace {

// Every seek-read case walks this whole 64 MiB file once per iteration in record-sized steps. A
// tail shorter than one record is not read, though the byte count still reports the full size:
// with 48-byte records, 1,398,101 reads cover all but 16 bytes.
constexpr size_t kFileSize = 64 << 20;

class BenchFile
{
public:
    // mkstemp only reserves a unique name; the descriptor is closed and the file is rewritten
    // through stdio with 'r' bytes. Any failure aborts, because a benchmark cannot run without its
    // file.
    BenchFile()
    {
        char name[] = "/tmp/velmor_bench_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            abort();
        close(fd);
        path = name;
        std::vector<char> data(kFileSize, 'r');
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
            abort();
    }
    ~BenchFile() { remove(path.c_str()); }
    std::string path;
};

// The function-local static builds the file once, on first use by either seek-read case, and
// shares it between them; its destructor removes the file at program exit.
const BenchFile &File()
{
    static BenchFile file;
    return file;
}

void BM_FileStreamSeekRead(benchmark::State &state)
{
    const size_t record = static_cast<size_t>(state.range(0));
    std::vector<char> buf(record);
    FileStream s("rb");
    if (!s.LoadFromFile(File().path))
        abort();
    for (auto _ : state) {
        // Every read is preceded by an absolute seek, even though the position already equals the
        // end of the previous read, which is the archive's usual pattern of one record following
        // the next.
        for (uint64_t pos = 0; pos + record <= kFileSize; pos += record) {
            if (!s.Seek(static_cast<int64_t>(pos), 0) || !s.Read(buf.data(), record))
                abort();
        }
        // Keeps the reads into buf from being treated as unused.
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FileStreamSeekRead)->Arg(48)->Arg(4096)->Arg(1 << 20);

// The same loop through stdio with fseeko, at the same three record sizes, so each FileStream case
// has a direct counterpart.
void BM_StdioSeekRead(benchmark::State &state)
{
    const size_t record = static_cast<size_t>(state.range(0));
    std::vector<char> buf(record);
    FILE *f = fopen(File().path.c_str(), "rb");
    if (!f)
        abort();
    for (auto _ : state) {
        for (uint64_t pos = 0; pos + record <= kFileSize; pos += record) {
            if (fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0 || fread(buf.data(), 1, record, f) != record)
                abort();
        }
        benchmark::DoNotOptimize(buf.data());
    }
    fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_StdioSeekRead)->Arg(48)->Arg(4096)->Arg(1 << 20);

// A fresh stream on every iteration grows from empty through single-byte writes, to 1 MiB and to
// 40 MiB, so the cost of its growth is part of each measurement.
void BM_MemoryStreamByteWrites(benchmark::State &state)
{
    for (auto _ : state) {
        MemoryStream s;
        const uint8_t byte = 0x42;
        for (int64_t i = 0; i < state.range(0); i++)
            s.Write(&byte, 1);
        benchmark::DoNotOptimize(s.GetMemory(false));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemoryStreamByteWrites)->Arg(1 << 20)->Arg(40 << 20);

} // namespace
BENCHMARK_MAIN();
