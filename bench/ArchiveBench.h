// Shared pieces of the archive benchmarks: a scratch folder, synthetic data,
// a streaming writer of large archives laid out from the file formats, and a
// reporter that prints each measured case against its floor.
#ifndef BENCH_ARCHIVEBENCH_H
#define BENCH_ARCHIVEBENCH_H

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

constexpr uint32_t kCompressedFlag = 0x00100000;

// --scale=F shrinks the synthetic data (1 = the sizes of the speed goals).
inline double &Scale()
{
    static double scale = 1.0;
    return scale;
}

inline void ParseScale(int *argc, char **argv)
{
    int out = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], "--scale=", 8) == 0)
            Scale() = atof(argv[i] + 8);
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    if (!(Scale() > 0))
        Scale() = 1.0;
}

// A scratch folder removed at exit.
class ScratchDir
{
public:
    ScratchDir()
    {
        const char *base = getenv("VELMOR_BENCH_DIR");
        std::string pattern = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
                              "velmor_bench_XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline void PutU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

inline void PutU64(std::string &out, uint64_t v)
{
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}

// Bytes that compress to roughly a third: words from a small vocabulary with
// random bytes between them.
class DataSource
{
public:
    explicit DataSource(uint32_t seed = 7) : pool_(8u << 20, '\0'), rng_(seed)
    {
        static const char *words[] = {"vertex ", "normal ", "bone ", "texture ", "matrix ", "0.000 ", "1.000 ",
                                      "uv ", "index ", "weight ", "material ", "shader "};
        size_t i = 0;
        while (i < pool_.size()) {
            if (rng_() % 4 == 0) {
                pool_[i++] = static_cast<char>(rng_());
            } else {
                const char *w = words[rng_() % 12];
                for (; *w && i < pool_.size(); w++)
                    pool_[i++] = *w;
            }
        }
    }
    std::string Take(size_t size)
    {
        std::string out;
        out.reserve(size);
        while (out.size() < size) {
            size_t at = rng_() % (pool_.size() / 2);
            out.append(pool_, at, std::min(size - out.size(), pool_.size() - at));
        }
        return out;
    }
    std::mt19937 &rng() { return rng_; }

private:
    std::string pool_;
    std::mt19937 rng_;
};

// One data record as it lies in a container: raw or a chunk run of zlib
// streams over pieces of 0x4000 bytes.
inline std::string DataRecord(const std::string &data, bool compressed, uint32_t file_id, uint32_t type_id)
{
    std::string stored;
    if (compressed) {
        std::vector<Bytef> out(compressBound(0x4000));
        for (size_t pos = 0; pos < data.size(); pos += 0x4000) {
            size_t n = std::min<size_t>(0x4000, data.size() - pos);
            uLongf len = out.size();
            // Level 1 keeps generation quick; inflating does not care.
            if (compress2(out.data(), &len, reinterpret_cast<const Bytef *>(data.data() + pos), n, 1) != Z_OK)
                throw std::runtime_error("compress2 failed");
            PutU32(stored, static_cast<uint32_t>(len));
            stored.append(reinterpret_cast<const char *>(out.data()), len);
        }
        PutU32(stored, 0);
    } else {
        stored = data;
    }
    std::string rec = "IDRK";
    rec += std::string("\x01\0\0\0", 4);
    PutU32(rec, static_cast<uint32_t>(48 + stored.size()));
    PutU32(rec, 0);
    PutU32(rec, static_cast<uint32_t>(stored.size()));
    PutU32(rec, 0);
    PutU64(rec, data.size());
    PutU32(rec, 0);
    PutU32(rec, file_id);
    PutU32(rec, type_id);
    PutU32(rec, compressed ? kCompressedFlag : 0);
    return rec + stored;
}

// An index record for an entry at an address.
inline void AppendIndexRecord(std::string &index, const std::string &address, uint64_t size, uint32_t file_id,
                              uint32_t type_id, uint32_t flags)
{
    const uint32_t payload = static_cast<uint32_t>(address.size() + 1);
    index += "IDRK";
    index += std::string("\x01\0\0\0", 4);
    PutU32(index, 48 + payload);
    PutU32(index, 0);
    PutU32(index, payload);
    PutU32(index, 0);
    PutU64(index, size);
    PutU32(index, 0);
    PutU32(index, file_id);
    PutU32(index, type_id);
    PutU32(index, flags);
    index += address;
    index.push_back('\0');
    while (index.size() % 4)
        index.push_back('\0');
}

inline std::string IndexHeader(uint32_t count)
{
    std::string h = "_DRK0000";
    PutU32(h, 32);
    PutU32(h, 10);
    PutU32(h, count);
    PutU32(h, 0);
    h += std::string("data/\0\0\0", 8);
    return h;
}

inline void WriteWhole(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Prints every case's real time and, for a case named "<goal>/ours", its
// ratio to "<goal>/floor" from the same run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            seconds_[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end())
                side_by_side_[run.benchmark_name()] = {run.counters.at("ours_s"), run.counters.at("floor_s")};
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-44s %12s %12s %8s\n", "goal", "ours (s)", "floor (s)", "ratio");
        for (const auto &item : seconds_) {
            const std::string &name = item.first;
            size_t at = name.find("/ours");
            if (at == std::string::npos)
                continue;
            std::string floor = name.substr(0, at) + "/floor" + name.substr(at + 5);
            auto it = seconds_.find(floor);
            if (it == seconds_.end())
                continue;
            const std::string goal = name.substr(0, at) + name.substr(at + 5);
            printf("%-44s %12.4f %12.4f %7.2fx\n", goal.c_str(), item.second, it->second,
                   item.second / it->second);
        }
        for (const auto &item : side_by_side_)
            printf("%-44s %12.4f %12.4f %7.2fx\n", item.first.c_str(), item.second.first, item.second.second,
                   item.second.first / item.second.second);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, std::pair<double, double>> side_by_side_;
};

// Runs the floor and ours in alternation, rounds times each, so that both see
// the same machine load; reports the best time of each and their ratio.
template <typename Prepare, typename Floor, typename Ours>
void SideBySide(benchmark::State &state, int rounds, Prepare prepare, Floor floor, Ours ours)
{
    using Clock = std::chrono::steady_clock;
    double best_floor = 1e300, best_ours = 1e300;
    for (auto _ : state) {
        double spent = 0;
        for (int r = 0; r < rounds; r++) {
            for (int side = 0; side < 2; side++) {
                prepare();
                const auto start = Clock::now();
                const bool ok = side == 0 ? floor() : ours();
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                if (!ok)
                    state.SkipWithError(side == 0 ? "floor failed" : "ours failed");
                double &best = side == 0 ? best_floor : best_ours;
                best = std::min(best, seconds);
                spent += seconds;
            }
        }
        state.SetIterationTime(spent);
    }
    state.counters["floor_s"] = best_floor;
    state.counters["ours_s"] = best_ours;
    state.counters["ratio"] = best_ours / best_floor;
}

inline int RunWithRatios(int argc, char **argv)
{
    // Freed memory is kept for reuse by both sides alike: otherwise whichever
    // side's blocks cross glibc's mmap threshold pays fresh page faults on
    // every iteration and the other does not.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    ParseScale(&argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#endif
