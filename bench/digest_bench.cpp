// Throughput of the digests and the AES modes. The data is 256 MiB of a
// fixed pattern, or the bytes of the file named by DIGEST_BENCH_FILE (so
// that digest_vs_coreutils.sh can time sha1sum/md5sum on the same bytes);
// with a file, FileSha1/FileMd5 are timed on it as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UtilsAes.h"
#include "UtilsDigest.h"

namespace {

// Size of the pattern and also the cap on how many bytes of DIGEST_BENCH_FILE are read, so each
// pass digests at most 256 MiB.
const size_t kDataSize = 256u << 20;

// An empty DIGEST_BENCH_FILE counts as unset, so callers only have to test for null.
const char *BenchFile()
{
    const char *path = getenv("DIGEST_BENCH_FILE");
    return path && *path ? path : nullptr;
}

// Built once, on the first call, and then shared by every benchmark. Up to kDataSize bytes are
// read from the file, and the second resize trims the vector to what fread returned. If the file
// is missing, unreadable or empty, the vector stays empty and falls through to the fixed pattern.
const std::vector<uint8_t> &Data()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes;
        if (const char *path = BenchFile()) {
            if (FILE *file = fopen(path, "rb")) {
                bytes.resize(kDataSize);
                bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
                fclose(file);
            }
        }
        if (bytes.empty()) {
            bytes.resize(kDataSize);
            uint32_t state = 1;
            for (uint8_t &byte : bytes) {
                // A 32-bit multiply-add generator wraps modulo 2^32 and starts from the fixed
                // state 1, so every run gets the same bytes. Each byte is the state's top 8 bits.
                state = state * 1664525u + 1013904223u;
                byte = uint8_t(state >> 24);
            }
        }
        return bytes;
    }();
    return data;
}

void BM_Sha1(benchmark::State &state)
{
    const std::vector<uint8_t> &data = Data();
    uint8_t digest[20];
    for (auto _ : state) {
        // The size cast to uint32_t is exact, because Data() never holds more than 256 MiB.
        Utils::Sha1(data.data(), uint32_t(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    // Counting bytes per iteration makes the library report throughput rather than only time per
    // pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Md5(benchmark::State &state)
{
    const std::vector<uint8_t> &data = Data();
    uint8_t digest[16];
    for (auto _ : state) {
        Utils::Md5(data.data(), uint32_t(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

template <bool (*FileDigest)(const std::string &, uint8_t *)>
void BM_FileDigest(benchmark::State &state)
{
    const char *path = BenchFile();
    if (!path) {
        state.SkipWithError("DIGEST_BENCH_FILE not set");
        return;
    }
    // Twenty bytes hold either digest: SHA-1's 20 bytes or MD5's 16.
    uint8_t digest[20];
    for (auto _ : state) {
        if (!FileDigest(path, digest)) {
            state.SkipWithError("cannot read DIGEST_BENCH_FILE");
            return;
        }
        benchmark::DoNotOptimize(digest);
    }
    // Each pass is counted as Data().size() bytes, the number read from the file.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const size_t kAesSize = 16u << 20;

template <void (*Mode)(void *, size_t, const uint8_t *, int, const uint8_t *)>
void BM_Aes128(benchmark::State &state)
{
    // A private copy of the first 16 MiB is taken because the modes work in place. Each iteration
    // transforms the previous iteration's output again, and the shared data stays untouched.
    // Data() must hold at least kAesSize bytes.
    std::vector<uint8_t> buffer(Data().begin(), Data().begin() + kAesSize);
    for (auto _ : state) {
        Mode(buffer.data(), buffer.size(), kKey, 128, kIv);
        // ClobberMemory keeps the in-place writes to the buffer from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

} // namespace

// Each digest pass covers up to 256 MiB, so a 2-second minimum gives several iterations per
// measurement.
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_FileDigest, Utils::FileSha1)->Name("BM_FileSha1")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_FileDigest, Utils::FileMd5)->Name("BM_FileMd5")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_Aes128, Utils::AesCtrEncrypt)->Name("BM_Aes128Ctr")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Aes128, Utils::AesCbcEncrypt)->Name("BM_Aes128CbcEncrypt")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Aes128, Utils::AesCbcDecrypt)->Name("BM_Aes128CbcDecrypt")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
