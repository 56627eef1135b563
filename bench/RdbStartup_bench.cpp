// What a user waits for on a large archive: the whole tool started on it
// with empty input (load, containers, name tables, main menu, end of input),
// run as a child process beside startup_floor, a plain C parse of the same
// files into an id -> name hash. Prints the best wall time and the peak
// resident memory of each, their ratios, and the time per entry at each size.
//
//   RdbStartup_bench [--rounds=7] [--sizes=50000,100000,200000]
//                    [--tool=path/velmor_rdb] [--floor=path/startup_floor]
//                    [--write=FOLDER (only write the archives)]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include "ArchiveBench.h"

namespace {

// Type id of name tables: their data records and index entries carry it.
constexpr uint32_t kNameType = 0xBF6B52C7;
// One table per 50,000 names: 120,000 entries give three tables, the last naming 20,000.
constexpr size_t kNamesPerTable = 50000;
// Entry i gets kTypes[i % 6].
const uint32_t kTypes[] = {0x563BDEF1, 0xAFBEC60C, 0x5153729B, 0x6FA91671, 0x0BD05B27, 0x786DCD84};

uint32_t IdOf(size_t i)
{
    // An odd multiplier: distinct ids, spread over the whole range.
    return static_cast<uint32_t>((i + 1) * 0x9E3779B1u);
}

// index path + ".bin", ".bin1", ".bin2": count entries with small data
// records (half of them zlib chunk runs), every eighth with extra bytes, and
// one name table per 50,000 entries (compressed) naming all of them.
// An index record with extra bytes between its header and its address.
void AppendIndexRecord(std::string &index, const std::string &address, uint64_t size, uint32_t file_id,
                       uint32_t type_id, uint32_t flags, const std::string &extra)
{
    // Payload is the address plus its zero byte: "1a0@40#1" gives 9.
    const uint32_t payload = static_cast<uint32_t>(address.size() + 1);
    index += "IDRK";
    index += std::string("\x01\0\0\0", 4);
    // Size field is 48 header bytes, the extra bytes and the payload: 8 extra and payload 9 give
    // 65.
    bench::PutU32(index, static_cast<uint32_t>(48 + extra.size() + payload));
    bench::PutU32(index, 0);
    bench::PutU32(index, payload);
    bench::PutU32(index, 0);
    bench::PutU64(index, size);
    bench::PutU32(index, 0);
    bench::PutU32(index, file_id);
    bench::PutU32(index, type_id);
    bench::PutU32(index, flags);
    index += extra;
    index += address;
    index.push_back('\0');
    // Padding to a multiple of 4 is not counted in the size field: 65 bytes become 68.
    while (index.size() % 4)
        index.push_back('\0');
}

// Spreads entries over three containers in turn, then appends the name tables to ".bin", and
// writes the index only at the end, once every address is known; returns the index path.
std::string WriteArchive(const std::string &folder, size_t count)
{
    const std::string rdb = folder + "/startup.rdb";
    const char *suffixes[3] = {".bin", ".bin1", ".bin2"};
    const char *tails[3] = {"", "#1", "#2"};
    std::string bins[3];
    // Rounded up: 100,000 entries give 2 tables, 100,001 give 3.
    const size_t tables = (count + kNamesPerTable - 1) / kNamesPerTable;
    // The header counts tables as entries too.
    std::string index = bench::IndexHeader(static_cast<uint32_t>(count + tables));
    bench::DataSource source(11);

    for (size_t i = 0; i < count; i++) {
        // Entry 4, for example, goes to ".bin1", uncompressed (4 is even), typed kTypes[4].
        const size_t b = i % 3;
        const bool compressed = i % 2 == 1;
        const uint32_t type = kTypes[i % 6];
        // Data sizes run from 32 to 511 bytes.
        const std::string data = source.Take(32 + (i * 37) % 480);
        const size_t offset = bins[b].size();
        std::string rec = bench::DataRecord(data, compressed, IdOf(i), type);
        bins[b] += rec;
        // Each container is padded to 16 bytes after every record, so every offset is a multiple
        // of 16.
        bins[b].resize((bins[b].size() + 15) / 16 * 16, '\0');
        char address[64];
        // The tail names the container: offset 0x1a0, record 0x40 bytes in ".bin1" gives
        // "1a0@40#1"; the size passed below is the data's, not the record's.
        snprintf(address, sizeof(address), "%zx@%zx%s", offset, rec.size(), tails[b]);
        AppendIndexRecord(index, address, data.size(), IdOf(i), type, compressed ? bench::kCompressedFlag : 0,
                          i % 8 == 0 ? "\x11\x22\x33\x44\x55\x66\x77\x88" : "");
    }

    for (size_t t = 0; t < tables; t++) {
        std::string table = "_RNK0000";
        bench::PutU32(table, 24);
        bench::PutU32(table, 0);
        bench::PutU32(table, 0);
        bench::PutU32(table, 0);
        // Table t names entries t*50,000 up to the count: with 120,000 entries, table 2 covers
        // 100,000 to 119,999.
        for (size_t i = t * kNamesPerTable; i < std::min(count, (t + 1) * kNamesPerTable); i++) {
            char name[96], alias[32];
            snprintf(name, sizeof(name), "\xEF\xBC\xBB" "chr/pl%03zu/model_%06zu\xEF\xBC\xBD", i % 1000, i);
            snprintf(alias, sizeof(alias), "alias_%06zu", i);
            // Odd entries get a second string, the alias.
            const uint32_t strings = i % 2 ? 2 : 1;
            // 20 fixed bytes ("IRNK0000", size, id, string count) plus one 4-byte offset per
            // string: 24 with one string, 28 with two.
            const uint32_t head = 20 + 4 * strings;
            std::string record = "IRNK0000";
            bench::PutU32(record, 0); // size, set below
            bench::PutU32(record, IdOf(i));
            bench::PutU32(record, strings);
            bench::PutU32(record, head);
            if (strings == 2)
                bench::PutU32(record, static_cast<uint32_t>(head + strlen(name) + 1));
            record += name;
            record.push_back('\0');
            if (strings == 2) {
                record += alias;
                record.push_back('\0');
            }
            const uint32_t size = static_cast<uint32_t>(record.size());
            // The size is known only once the strings are in, so it is patched at byte 8.
            memcpy(&record[8], &size, 4);
            table += record;
        }
        // Tables get ids from 0xFFFF0000 up, and all live in ".bin", compressed.
        const uint32_t table_id = 0xFFFF0000u + static_cast<uint32_t>(t);
        const size_t offset = bins[0].size();
        std::string rec = bench::DataRecord(table, true, table_id, kNameType);
        bins[0] += rec;
        bins[0].resize((bins[0].size() + 15) / 16 * 16, '\0');
        char address[64];
        snprintf(address, sizeof(address), "%zx@%zx", offset, rec.size());
        // The size recorded is the table's uncompressed length.
        AppendIndexRecord(index, address, table.size(), table_id, kNameType, bench::kCompressedFlag, "");
    }

    bench::WriteWhole(rdb, index);
    for (size_t b = 0; b < 3; b++)
        bench::WriteWhole(rdb + suffixes[b], bins[b]);
    return rdb;
}

struct RunResult
{
    double seconds = 0;
    double cpu_seconds = 0; // user + system
    long max_rss_kib = 0;
    // Stays -1 unless the child exited normally.
    int status = -1;
    std::string out;
};

// Runs program with one argument, standard input empty, standard output
// captured in out_path; times it from fork to reaping.
RunResult RunChild(const std::string &program, const std::string &arg, const std::string &out_path)
{
    RunResult result;
    // Clock starts before fork, so fork and exec are in the time.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // Child: empty input, so the tool reaches end of input at once; standard error is discarded.
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    // wait4 reports resource use for this child alone.
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait4 failed");
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Kilobytes on Linux.
    result.max_rss_kib = usage.ru_maxrss;
    result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FILE *f = fopen(out_path.c_str(), "rb");
    if (f) {
        char line[4096];
        // Only the first 4095 bytes are read, so the done lines must appear there.
        size_t n = fread(line, 1, sizeof(line) - 1, f);
        line[n] = '\0';
        result.out = line;
        fclose(f);
    }
    return result;
}

struct Measured
{
    size_t entries = 0;
    // Best times start huge so the first measured run always wins the min.
    double tool_s = 1e300, floor_s = 1e300;
    double tool_cpu = 1e300, floor_cpu = 1e300;
    // Zero means no round yet; see the min below.
    long tool_kib = 0, floor_kib = 0;
};

std::string ArgValue(int argc, char **argv, const char *name, const std::string &fallback)
{
    const size_t n = strlen(name);
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string tool = ArgValue(argc, argv, "--tool", VELMOR_RDB_EXE);
    const std::string floor = ArgValue(argc, argv, "--floor", STARTUP_FLOOR_EXE);
    // At least one round: a non-number gives atoi 0, hence 1.
    const int rounds = std::max(1, atoi(ArgValue(argc, argv, "--rounds", "7").c_str()));
    std::vector<size_t> sizes;
    {
        std::string list = ArgValue(argc, argv, "--sizes", "50000,100000,200000");
        // "1000,2000": at 0 the comma is at 4, giving 1000; at 5 none is found, so it runs to 9,
        // giving 2000; at 10 the loop ends.
        for (size_t at = 0; at < list.size();) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos)
                comma = list.size();
            sizes.push_back(std::stoul(list.substr(at, comma - at)));
            at = comma + 1;
        }
    }

    // --write=FOLDER only lays out the archives there, for profiling.
    const std::string write_to = ArgValue(argc, argv, "--write", "");
    // Write mode prints each index path and exits without running anything.
    if (!write_to.empty()) {
        for (size_t count : sizes) {
            const std::string folder = write_to + "/" + std::to_string(count);
            std::filesystem::create_directories(folder);
            printf("%s\n", WriteArchive(folder, count).c_str());
        }
        return 0;
    }

    bench::ScratchDir dir;
    std::vector<Measured> results;
    for (size_t count : sizes) {
        const std::string folder = dir.path() + "/" + std::to_string(count);
        std::filesystem::create_directories(folder);
        const std::string rdb = WriteArchive(folder, count);
        const std::string out = folder + "/out.txt";
        // Entries include the tables: 100,000 names give 100,002.
        const size_t total = count + (count + kNamesPerTable - 1) / kNamesPerTable;
        const std::string tool_done = "done (rdb has " + std::to_string(total) + " files)";
        const std::string floor_done = std::to_string(total) + " entries, " + std::to_string(count) + " names";

        Measured m;
        m.entries = total;
        // One unmeasured run each first, so that both find the files cached.
        for (int r = -1; r < rounds; r++) {
            RunResult f = RunChild(floor, rdb, out);
            if (f.status != 0 || f.out.find(floor_done) == std::string::npos) {
                fprintf(stderr, "startup_floor failed (status %d): %s\n", f.status, f.out.c_str());
                return 1;
            }
            RunResult t = RunChild(tool, rdb, out);
            // The tool counts as run only with exit status 255 and its done line in the output.
            if (t.status != 255 || t.out.find(tool_done) == std::string::npos) {
                fprintf(stderr, "velmor_rdb failed (status %d): %s\n", t.status, t.out.c_str());
                return 1;
            }
            if (r < 0)
                continue;
            m.floor_s = std::min(m.floor_s, f.seconds);
            m.tool_s = std::min(m.tool_s, t.seconds);
            m.floor_cpu = std::min(m.floor_cpu, f.cpu_seconds);
            m.tool_cpu = std::min(m.tool_cpu, t.cpu_seconds);
            // A zero peak means unset, so the first round's value is taken.
            m.floor_kib = m.floor_kib ? std::min(m.floor_kib, f.max_rss_kib) : f.max_rss_kib;
            m.tool_kib = m.tool_kib ? std::min(m.tool_kib, t.max_rss_kib) : t.max_rss_kib;
        }
        results.push_back(m);
        // Each size's files are removed before the next is written.
        std::filesystem::remove_all(folder);
    }

    printf("start-up, best of %d rounds, %ld cores: wall time, peak resident memory, CPU time (user + system)\n",
           rounds, sysconf(_SC_NPROCESSORS_ONLN));
    printf("%9s %9s %9s %6s %9s %9s %6s %9s %9s %6s %11s %11s\n", "entries", "tool s", "floor s", "ratio",
           "tool MiB", "floor MiB", "ratio", "tool cpu", "floor cpu", "ratio", "tool us/1k", "floor us/1k");
    for (const Measured &m : results) {
        // Last two columns are microseconds per 1,000 entries: 0.5 s on 100,002 entries prints
        // about 5000.
        printf("%9zu %9.4f %9.4f %5.2fx %9.1f %9.1f %5.2fx %9.4f %9.4f %5.2fx %11.1f %11.1f\n", m.entries, m.tool_s,
               m.floor_s, m.tool_s / m.floor_s, m.tool_kib / 1024.0, m.floor_kib / 1024.0,
               static_cast<double>(m.tool_kib) / m.floor_kib, m.tool_cpu, m.floor_cpu, m.tool_cpu / m.floor_cpu,
               m.tool_s * 1e9 / m.entries, m.floor_s * 1e9 / m.entries);
    }
    return 0;
}
