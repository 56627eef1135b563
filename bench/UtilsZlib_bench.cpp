// The archive compresses and inflates data in 0x4000-byte pieces; these
// measure one piece per call against zlib's own one-shot calls.
#include "UtilsZlib.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Matches the archive's piece size.
const size_t piece_size = 0x4000;

std::vector<uint8_t> MakePiece()
{
    // Fixed seed: every benchmark gets the same bytes.
    std::mt19937 random(3);
    std::vector<uint8_t> data(piece_size);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (random() % 4 == 0) ? static_cast<uint8_t>(random()) : static_cast<uint8_t>("velmor "[i % 7]);
    return data;
}

// A piece and its zlib stream, as compress() makes it.
struct PackedPiece
{
    std::vector<uint8_t> data = MakePiece();
    // Twice the piece, so compress() always has room.
    std::vector<uint8_t> packed = std::vector<uint8_t>(0x8000);
    uLongf packed_length = 0;

    PackedPiece()
    {
        // Capacity in; compress() replaces it with the packed length.
        packed_length = packed.size();
        compress(packed.data(), &packed_length, data.data(), data.size());
    }
};

// Same piece and buffer as BM_ZlibCompress, so the two rows compare directly.
void BM_CompressZlib(benchmark::State &state)
{
    const std::vector<uint8_t> data = MakePiece();
    std::vector<uint8_t> out(0x8000);
    for (auto _ : state)
    {
        // Reset every pass, since the call overwrites it with the output length.
        uLongf length = out.size();
        benchmark::DoNotOptimize(Utils::CompressZlib(out.data(), &length, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CompressZlib);

void BM_ZlibCompress(benchmark::State &state)
{
    const std::vector<uint8_t> data = MakePiece();
    std::vector<uint8_t> out(0x8000);
    for (auto _ : state)
    {
        uLongf length = out.size();
        benchmark::DoNotOptimize(compress(out.data(), &length, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibCompress);

void BM_UncompressZlib(benchmark::State &state)
{
    const PackedPiece piece;
    std::vector<uint8_t> out(piece_size);
    for (auto _ : state)
    {
        uint32_t length = static_cast<uint32_t>(out.size());
        benchmark::DoNotOptimize(Utils::UncompressZlib(out.data(), &length, piece.packed.data(),
                                                       static_cast<uint32_t>(piece.packed_length), 15));
    }
    // Counts uncompressed bytes, as the compress rows do, so throughputs line up.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * piece.data.size()));
}
BENCHMARK(BM_UncompressZlib);

void BM_ZlibUncompress(benchmark::State &state)
{
    const PackedPiece piece;
    std::vector<uint8_t> out(piece_size);
    for (auto _ : state)
    {
        uLongf length = out.size();
        benchmark::DoNotOptimize(uncompress(out.data(), &length, piece.packed.data(), piece.packed_length));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * piece.data.size()));
}
BENCHMARK(BM_ZlibUncompress);

} // namespace

BENCHMARK_MAIN();
