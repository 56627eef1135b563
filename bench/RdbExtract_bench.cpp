// Extracting every entry of a large archive (1 GiB in 20,000 entries, sizes
// skewed small, half raw and half chunked; --scale=F shrinks both) to its own
// file, beside the floor: zlib alone inflating the same chunks and plain
// copies of the raw data into the same files. And single extractions, one call
// per entry outside a batch, of an archive of 5,000 external files over
// outputs that exist, beside plain copies of the same data.
#include <memory>

#include "ArchiveBench.h"
#include "RdbFile.h"

namespace {

// The type id written into every data and index record of both fixtures.
constexpr uint32_t kG1m = 0x563BDEF1;

// Built once through Fixture(): a container big.rdb.bin and its index big.rdb. Offsets, ids and
// compression are kept per entry for the plain extractor, which reads the container directly and
// skips the index.
struct ExtractFixture
{
    bench::ScratchDir dir;
    std::string rdb_path;
    std::string out_dir;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> file_ids;
    std::vector<bool> compressed;
    uint64_t total_bytes = 0;
    std::unique_ptr<RdbFile> rdb;

    ExtractFixture()
    {
        rdb_path = dir.path() + "/big.rdb";
        out_dir = dir.path() + "/out";
        // The count never drops below 100, while the target size shrinks without a limit: with
        // --scale=0.01 there are 200 entries totalling about 10.7 MB.
        const size_t count = std::max<size_t>(100, static_cast<size_t>(20000 * bench::Scale()));
        const double target = (1ull << 30) * bench::Scale();

        // Log-uniform sizes from 256 bytes to 4 MiB, scaled to the target total.
        bench::DataSource source;
        // The exponent of a uniform draw between log 256 and log 4 MiB gives log-uniform sizes, so
        // small entries far outnumber large ones. Each size is then multiplied by target/sum,
        // which brings the total to the target, slightly less after truncation.
        std::uniform_real_distribution<double> exponent(std::log(256.0), std::log(4.0 * (1 << 20)));
        std::vector<double> sizes(count);
        double sum = 0;
        for (double &s : sizes) {
            s = std::exp(exponent(source.rng()));
            sum += s;
        }

        FILE *bin = fopen((rdb_path + ".bin").c_str(), "wb");
        if (!bin)
            throw std::runtime_error("cannot create the container");
        std::string index = bench::IndexHeader(static_cast<uint32_t>(count));
        uint64_t offset = 0;
        for (size_t i = 0; i < count; i++) {
            const size_t size = static_cast<size_t>(sizes[i] * target / sum);
            // Odd entries are chunk-compressed and even ones raw, so half of each kind.
            const bool packed = i % 2 == 1;
            const uint32_t file_id = static_cast<uint32_t>(0x20000000 + i);
            std::string record = bench::DataRecord(source.Take(size), packed, file_id, kG1m);
            char address[64];
            // The address is the offset in hex, '@', then the record size in hex before padding.
            // With no '#' or '&' part, the plain parser gives every entry the suffix ".bin", the
            // single container written here.
            snprintf(address, sizeof(address), "%llx@%zx", static_cast<unsigned long long>(offset), record.size());
            bench::AppendIndexRecord(index, address, size, file_id, kG1m, packed ? bench::kCompressedFlag : 0);
            offsets.push_back(offset);
            file_ids.push_back(file_id);
            compressed.push_back(packed);
            total_bytes += size;
            // Each record is padded to a multiple of 16 bytes and offset advances by the padded
            // size, so every record starts on a 16-byte boundary. For example, a 1,000-byte record
            // takes 1,008 bytes and the next starts at 1,008.
            record.resize((record.size() + 15) / 16 * 16, '\0');
            if (fwrite(record.data(), 1, record.size(), bin) != record.size())
                throw std::runtime_error("cannot write the container");
            offset += record.size();
        }
        fclose(bin);
        bench::WriteWhole(rdb_path, index);

        rdb.reset(new RdbFile(rdb_path));
        if (!rdb->LoadFromFile(rdb_path, true))
            throw std::runtime_error("cannot load the archive");
    }

    // Each side writes into an emptied folder, so neither finds the other's outputs.
    void ClearOutput() const
    {
        std::filesystem::remove_all(out_dir);
        std::filesystem::create_directories(out_dir);
    }
};

ExtractFixture &Fixture()
{
    static ExtractFixture fixture;
    return fixture;
}

// Reads four bytes in host order through memcpy, which allows unaligned positions; on a
// little-endian machine this matches PutU32's layout.
uint32_t U32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The same work in plain C: read each record, inflate each chunk with one
// reused zlib stream, copy raw data, one output file per entry.
bool ExtractPlain(FILE *bin, uint64_t offset, bool packed, const char *path, z_stream *zs, std::vector<uint8_t> &in,
                  std::vector<uint8_t> &out)
{
    uint8_t header[48];
    if (fseeko(bin, static_cast<off_t>(offset), SEEK_SET) != 0 || fread(header, 1, 48, bin) != 48)
        return false;
    // Record size minus payload size minus the 48-byte header gives the extra bytes before the
    // stored data; DataRecord writes none, so this is 0 here.
    const uint32_t skip = U32(header + 8) - U32(header + 16) - 48;
    uint64_t n;
    // The uncompressed size at 0x18 decides when the chunk loop stops.
    memcpy(&n, header + 0x18, 8);
    if (skip && fseeko(bin, skip, SEEK_CUR) != 0)
        return false;
    FILE *dst = fopen(path, "wb");
    if (!dst)
        return false;
    bool ok = true;
    if (!packed) {
        if (out.size() < n)
            out.resize(n);
        ok = fread(out.data(), 1, n, bin) == n && fwrite(out.data(), 1, n, dst) == n;
    } else {
        // 0x4000 bytes of output suffice, because each chunk was compressed from a piece of at
        // most 0x4000 bytes.
        if (out.size() < 0x4000)
            out.resize(0x4000);
        uint64_t total = 0;
        // Chunks are read until n bytes have come out. A zero length, the run's terminator, met
        // before that counts as damage.
        while (ok && total < n) {
            uint8_t len_bytes[4];
            ok = fread(len_bytes, 1, 4, bin) == 4;
            const uint32_t len = U32(len_bytes);
            if (!ok || len == 0)
                return fclose(dst), false;
            if (in.size() < len)
                in.resize(len);
            ok = fread(in.data(), 1, len, bin) == len;
            // Each chunk is its own zlib stream. After the reset, total_out counts only this
            // chunk's output, and that is what gets written and added to total.
            inflateReset(zs);
            zs->next_in = in.data();
            zs->avail_in = len;
            zs->next_out = out.data();
            zs->avail_out = static_cast<uInt>(out.size());
            // One call with Z_FINISH must end the stream, since the whole chunk is supplied and
            // its output fits.
            ok = ok && inflate(zs, Z_FINISH) == Z_STREAM_END;
            ok = ok && fwrite(out.data(), 1, zs->total_out, dst) == zs->total_out;
            total += zs->total_out;
        }
    }
    return fclose(dst) == 0 && ok;
}

// One z_stream and its two buffers are reused for every entry; the first failure stops the loop.
bool ExtractAllPlain(const ExtractFixture &f)
{
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK)
        return false;
    std::vector<uint8_t> in, out;
    FILE *bin = fopen((f.rdb_path + ".bin").c_str(), "rb");
    bool ok = bin != nullptr;
    for (size_t i = 0; ok && i < f.offsets.size(); i++) {
        char path[4096];
        snprintf(path, sizeof(path), "%s/0x%08x.g1m", f.out_dir.c_str(), f.file_ids[i]);
        ok = ExtractPlain(bin, f.offsets[i], f.compressed[i], path, &zs, in, out);
    }
    if (bin)
        fclose(bin);
    inflateEnd(&zs);
    return ok;
}

void ExtractAll(benchmark::State &state)
{
    ExtractFixture &f = Fixture();
    // Each side's run starts from an empty output folder.
    auto prepare = [&] { f.ClearOutput(); };
    auto floor = [&] { return ExtractAllPlain(f); };
    // As the extract menu runs it: one batch for the whole folder.
    auto ours = [&] {
        // The whole loop runs inside one extract batch, with every entry's output placed in
        // out_dir.
        f.rdb->BeginExtractBatch();
        bool ok = true;
        for (size_t i = 0; ok && i < f.rdb->GetNumFiles(); i++)
            ok = f.rdb->ExtractFile(i, f.out_dir + "/", false);
        f.rdb->EndExtractBatch();
        return ok;
    };
    bench::SideBySide(state, 3, prepare, floor, ours);
    // Six runs (3 rounds by 2 sides) go into the manual time that SideBySide reports, so the byte
    // count is the total times six.
    state.SetBytesProcessed(static_cast<int64_t>(f.total_bytes) * 6);
}

// With one iteration and manual time, the reported time is the sum that SideBySide sets for its
// six runs.
BENCHMARK(ExtractAll)->Name("ExtractAll1GiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 5,000 external entries of 256 bytes each (--scale shrinks the count).
struct ExternalFixture
{
    bench::ScratchDir dir;
    std::string rdb_path;
    std::string out_dir;
    std::vector<uint32_t> file_ids;
    std::unique_ptr<RdbFile> rdb;

    ExternalFixture()
    {
        rdb_path = dir.path() + "/ext.rdb";
        out_dir = dir.path() + "/out";
        const size_t count = std::max<size_t>(100, static_cast<size_t>(5000 * bench::Scale()));
        std::filesystem::create_directories(dir.path() + "/data");
        std::filesystem::create_directories(out_dir);
        bench::DataSource source;
        std::string index = bench::IndexHeader(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; i++) {
            const uint32_t file_id = static_cast<uint32_t>(0x30000000 + i);
            char name[32];
            snprintf(name, sizeof(name), "/data/0x%08x.file", file_id);
            // Each external file holds a whole raw data record: the 48-byte header followed by 256
            // data bytes.
            bench::WriteWhole(dir.path() + name, bench::DataRecord(source.Take(256), false, file_id, kG1m));
            // External entries have no address: an empty payload.
            index += "IDRK";
            index += std::string("\x01\0\0\0", 4);
            // Record size 48 with a zero payload: no extra bytes and no address, so the entry
            // counts as external, with 256 as its uncompressed size.
            bench::PutU32(index, 48);
            bench::PutU32(index, 0);
            bench::PutU32(index, 0);
            bench::PutU32(index, 0);
            bench::PutU64(index, 256);
            bench::PutU32(index, 0);
            bench::PutU32(index, file_id);
            bench::PutU32(index, kG1m);
            bench::PutU32(index, 0);
            file_ids.push_back(file_id);
        }
        bench::WriteWhole(rdb_path, index);
        rdb.reset(new RdbFile(rdb_path));
        // The count check makes loading fail unless every index record became an entry.
        if (!rdb->LoadFromFile(rdb_path, true) || rdb->GetNumFiles() != count)
            throw std::runtime_error("cannot load the archive of external files");
    }
};

ExternalFixture &Externals()
{
    static ExternalFixture fixture;
    return fixture;
}

// Each call finds its output there from the round before, so that every one
// asks whether that output is one of the archive's own files.
void SingleExtractionsOverExistingOutputs(benchmark::State &state)
{
    ExternalFixture &f = Externals();
    // Nothing is cleared between runs, so every call finds the output left by the run before.
    auto prepare = [] {};
    auto floor = [&] {
        std::vector<char> buffer(4096);
        for (uint32_t file_id : f.file_ids) {
            char name[64];
            snprintf(name, sizeof(name), "/data/0x%08x.file", file_id);
            FILE *in = fopen((f.dir.path() + name).c_str(), "rb");
            snprintf(name, sizeof(name), "/0x%08x.g1m", file_id);
            FILE *out = fopen((f.out_dir + name).c_str(), "wb");
            // The floor skips the 48-byte record header and requires exactly 256 data bytes,
            // although its buffer could take up to 4096.
            bool ok = in && out && fseek(in, 48, SEEK_SET) == 0;
            const size_t n = ok ? fread(buffer.data(), 1, buffer.size(), in) : 0;
            ok = ok && n == 256 && fwrite(buffer.data(), 1, n, out) == n;
            if (in)
                fclose(in);
            if (out && fclose(out) != 0)
                ok = false;
            if (!ok)
                return false;
        }
        return true;
    };
    auto ours = [&] {
        for (size_t i = 0; i < f.rdb->GetNumFiles(); i++) {
            if (!f.rdb->ExtractFile(i, f.out_dir + "/", false))
                return false;
        }
        return true;
    };
    // This first call creates every output, so the measured runs all start with existing files.
    ours(); // the outputs exist from the first call on
    bench::SideBySide(state, 3, prepare, floor, ours);
    // As with the bytes above, the entry count is multiplied by six runs.
    state.SetItemsProcessed(static_cast<int64_t>(f.file_ids.size()) * 6);
}

BENCHMARK(SingleExtractionsOverExistingOutputs)
    ->Name("SingleCalls5000External")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// RunWithRatios applies the malloc settings, takes --scale out of the arguments and prints the
// ratio table after the run.
int main(int argc, char **argv)
{
    return bench::RunWithRatios(argc, argv);
}
