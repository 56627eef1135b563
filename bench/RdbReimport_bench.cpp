// Reimporting 256 MiB (--scale=F shrinks it) into a compressed entry, beside
// the floor: compressing the same 0x4000-byte pieces through one reused zlib
// stream and writing the same chunk run to a file. For the record, also
// zlib's compress() called afresh for every piece.
#include <memory>

#include "ArchiveBench.h"
#include "FileStream.h"
#include "RdbFile.h"

namespace {

// Type id shared by the one data record and its index entry, so the two describe the same file.
constexpr uint32_t kG1m = 0x563BDEF1;

// Builds, once, a scratch archive with one small compressed entry and an input file of input_size
// bytes to reimport over it; the constructor writes both.
struct ReimportFixture
{
    bench::ScratchDir dir;
    std::string rdb_path;
    std::string input_path;
    uint64_t input_size = 0;

    ReimportFixture()
    {
        rdb_path = dir.path() + "/one.rdb";
        input_path = dir.path() + "/input.bin";
        bench::DataSource source;
        // With --scale=0.25 this is 64 MiB; unlike the other benches there is no lower bound, so a
        // tiny scale gives a tiny input.
        input_size = static_cast<uint64_t>((256ull << 20) * bench::Scale());
        FILE *f = fopen(input_path.c_str(), "wb");
        // Writes at most 1 MiB at a time, so the whole input is never held in memory; each pass
        // asks for min(left, 1 MiB) bytes.
        for (uint64_t left = input_size; left > 0;) {
            std::string piece = source.Take(static_cast<size_t>(std::min<uint64_t>(left, 1 << 20)));
            fwrite(piece.data(), 1, piece.size(), f);
            left -= piece.size();
        }
        fclose(f);

        // Eight bytes of old data, compressed, id 0x42: the index entry below repeats the size 8,
        // the id and the compressed flag.
        std::string record = bench::DataRecord("old data", true, 0x42, kG1m);
        bench::WriteWhole(rdb_path + ".bin", record);
        std::string index = bench::IndexHeader(1);
        char address[32];
        // Address is offset@length in hex: a record of 0x30 bytes gives "0@30".
        snprintf(address, sizeof(address), "0@%zx", record.size());
        bench::AppendIndexRecord(index, address, 8, 0x42, kG1m, bench::kCompressedFlag);
        bench::WriteWhole(rdb_path, index);
    }
};

ReimportFixture &Fixture()
{
    // Function-local static: the input is written on first use and shared by both Reimport
    // registrations.
    static ReimportFixture fixture;
    return fixture;
}

// The chunk run written by plain C; fresh_compress selects compress() per piece.
bool CompressPlain(const std::string &in_path, const std::string &out_path, bool fresh_compress)
{
    FILE *in = fopen(in_path.c_str(), "rb");
    FILE *out = fopen(out_path.c_str(), "wb");
    if (!in || !out)
        return false;
    z_stream zs;
    // Zeroed so that deflateInit sees null allocators and uses zlib's defaults.
    memset(&zs, 0, sizeof(zs));
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    // Output room is twice the piece, so even input that does not shrink fits after the 4-byte
    // length prefix.
    std::vector<uint8_t> piece(0x4000), chunk(4 + 0x8000);
    bool ok = true;
    size_t n;
    while (ok && (n = fread(piece.data(), 1, piece.size(), in)) > 0) {
        uLongf len = 0x8000;
        if (fresh_compress) {
            ok = compress(chunk.data() + 4, &len, piece.data(), n) == Z_OK;
        } else {
            // Starts a new, independent stream per piece, as compress() would, while keeping the
            // buffers deflateInit allocated.
            deflateReset(&zs);
            zs.next_in = piece.data();
            zs.avail_in = static_cast<uInt>(n);
            zs.next_out = chunk.data() + 4;
            zs.avail_out = 0x8000;
            ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
            // deflateReset also clears total_out, so this is the length of this piece alone.
            len = zs.total_out;
        }
        const uint32_t len32 = static_cast<uint32_t>(len);
        memcpy(chunk.data(), &len32, 4);
        ok = ok && fwrite(chunk.data(), 1, 4 + len, out) == 4 + len;
    }
    // A zero length closes the chunk run.
    const uint32_t zero = 0;
    ok = ok && fwrite(&zero, 4, 1, out) == 1;
    deflateEnd(&zs);
    fclose(in);
    // Buffered writes can fail only at close, so its result counts too.
    return fclose(out) == 0 && ok;
}

void Reimport(benchmark::State &state)
{
    ReimportFixture &f = Fixture();
    std::unique_ptr<RdbFile> rdb;
    auto prepare = [&] {
        // The previous archive is destroyed before ".bin_9" is emptied under it.
        rdb.reset();
        bench::WriteWhole(f.rdb_path + ".bin_9", "");
        rdb.reset(new RdbFile(f.rdb_path));
        if (!rdb->LoadFromFile(f.rdb_path, true) || !rdb->SetWriteBin(f.rdb_path + ".bin_9", -1, 9))
            state.SkipWithError("setup failed");
    };
    // Arg 0 times the reused stream, Arg 1 compress() per piece.
    const bool fresh = state.range(0) != 0;
    auto floor = [&] { return CompressPlain(f.input_path, f.rdb_path + ".plain", fresh); };
    auto ours = [&] {
        FileStream input("rb");
        return input.LoadFromFile(f.input_path, true) && rdb->ReimportFile(0, &input);
    };
    bench::SideBySide(state, 3, prepare, floor, ours);
    state.SetBytesProcessed(static_cast<int64_t>(f.input_size) * 6);
}

// Against one reused zlib stream (the goal), and against compress() afresh
// for every piece (for the record).
BENCHMARK(Reimport)->Name("Reimport256MiB/reused_stream")->Arg(0)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Reimport)->Name("Reimport256MiB/compress_per_piece")->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWithRatios(argc, argv);
}
