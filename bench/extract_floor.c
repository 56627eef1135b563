/* The pieces of bench/extract_vs_floor.sh, in plain C:
 *   gen DIR COUNT MIB   lays out DIR/big.rdb with DIR/big.rdb.bin: COUNT entries
 *                       totalling MIB MiB (sizes log-uniform, half raw, half zlib
 *                       chunks), plus one name table naming them all, and
 *                       DIR/manifest.txt listing what extraction must write;
 *   floor DIR OUT       the floor: reads the manifest, inflates and writes every
 *                       file into OUT (one reused zlib stream, one buffer);
 *   time IN OUT CMD...  runs CMD with standard input from IN and standard
 *                       output to OUT; prints "<seconds> <peak KiB>".
 * Everything generated is deterministic. */
#define _GNU_SOURCE
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

/* COMPRESSED_FLAG marks a record whose stored data is a run of zlib chunks. It is written into
   both the data record's head and its index entry. */
#define COMPRESSED_FLAG 0x00100000u
#define TYPE_G1M 0x563BDEF1u
#define TYPE_NAME 0xBF6B52C7u
/* Each zlib chunk compresses CHUNK input bytes on its own. floor therefore never needs an output
   buffer larger than max(size, CHUNK). */
#define CHUNK 0x4000

/* Every failure ends here with exit status 1, so no caller handles errors. The message carries
   strerror of whatever errno holds at that moment. */
static void die(const char *what)
{
    fprintf(stderr, "extract_floor: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* ---- a growable byte buffer ---- */

typedef struct {
    /* A zero-initialised Buf ({0}) is a valid empty buffer. data comes from realloc and must be
       freed by its owner. */
    uint8_t *data;
    /* size counts the bytes in use and cap the bytes allocated. size never exceeds cap. */
    size_t size, cap;
} Buf;

/* Capacity doubles from 4096 until the request fits. For example, cap 4096, size 4000 and more 200
   gives 8192. realloc keeps the contents, but any pointer into data is stale after a call. */
static void buf_reserve(Buf *b, size_t more)
{
    if (b->size + more <= b->cap)
        return;
    size_t cap = b->cap ? b->cap : 4096;
    while (cap < b->size + more)
        cap *= 2;
    b->data = realloc(b->data, cap);
    if (!b->data)
        die("realloc");
    b->cap = cap;
}

static void put(Buf *b, const void *p, size_t n)
{
    buf_reserve(b, n);
    memcpy(b->data + b->size, p, n);
    b->size += n;
}

static void put32(Buf *b, uint32_t v)
{
    /* Bytes are laid out little-endian, whatever the host order. */
    uint8_t x[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    put(b, x, 4);
}

static void put64(Buf *b, uint64_t v)
{
    /* The low word is written first, so the 64-bit value is little-endian too. */
    put32(b, (uint32_t)v);
    put32(b, (uint32_t)(v >> 32));
}

static void pad(Buf *b, size_t align)
{
    static const uint8_t zeros[16];
    /* The number of zero bytes needed to reach a multiple of align. For example, size 50 with
       align 16 adds 14, and size 48 adds 0. align must not exceed 16, the length of zeros. */
    put(b, zeros, (align - b->size % align) % align);
}

/* 48-byte record head shared by index records and data records. */
static void record_head(Buf *b, uint32_t record_size, uint32_t payload, uint64_t size, uint32_t id,
                        uint32_t type, uint32_t flags)
{
    /* The fields land at fixed offsets: record size at 8, payload length at 16, data size at 24,
       id at 36, type at 40 and flags at 44, for 48 bytes in total. floor_extract reads offsets 8
       and 16. */
    put(b, "IDRK\x01\0\0\0", 8);
    put32(b, record_size);
    put32(b, 0);
    put32(b, payload);
    put32(b, 0);
    put64(b, size);
    put32(b, 0);
    put32(b, id);
    put32(b, type);
    put32(b, flags);
}

/* ---- gen ---- */

static uint64_t rng_state = 88172645463325252ull;
/* Xorshift with a fixed seed. gen, make_pool and the offset choices all draw from this one state
   in a fixed order, which is what makes every gen run byte-identical. */
static uint64_t rng(void)
{
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return rng_state;
}

/* Bytes that deflate to about a third: words with random bytes between them. */
static uint8_t *make_pool(size_t size)
{
    static const char *words[] = {"vertex ", "normal ", "bone ", "texture ", "matrix ", "0.000 ",
                                  "1.000 ", "uv ", "index ", "weight ", "material ", "shader "};
    uint8_t *pool = malloc(size);
    if (!pool)
        die("malloc");
    size_t i = 0;
    /* One step in four writes a single random byte; the others copy a whole word, cut short at the
       end of the pool. */
    while (i < size) {
        if (rng() % 4 == 0) {
            pool[i++] = (uint8_t)rng();
        } else {
            for (const char *w = words[rng() % 12]; *w && i < size; w++)
                pool[i++] = (uint8_t)*w;
        }
    }
    return pool;
}

/* Appends one data record (header, stored data) for data[0..size) to bin. */
static void data_record(Buf *bin, const uint8_t *data, size_t size, int packed, uint32_t id, uint32_t type)
{
    Buf stored = {0};
    /* Packed data is compressed in CHUNK pieces at level 1. Each piece is stored as a 4-byte
       length followed by its bytes, and a zero length ends the run. For example, 40000 bytes
       become pieces of 16384, 16384 and 7232. */
    if (packed) {
        /* This buffer is larger than zlib's worst case for a CHUNK input, so compress2 always has
           room. */
        uint8_t out[CHUNK + CHUNK / 2 + 64];
        for (size_t pos = 0; pos < size; pos += CHUNK) {
            size_t n = size - pos < CHUNK ? size - pos : CHUNK;
            uLongf len = sizeof(out);
            if (compress2(out, &len, data + pos, n, 1) != Z_OK)
                die("compress2");
            put32(&stored, (uint32_t)len);
            put(&stored, out, len);
        }
        put32(&stored, 0);
    } else {
        put(&stored, data, size);
    }
    /* The head records the stored length as its payload and the uncompressed length as its size.
       Its record size is exactly 48 plus the payload, so floor computes a zero skip for these
       records. */
    record_head(bin, (uint32_t)(48 + stored.size), (uint32_t)stored.size, size, id, type,
                packed ? COMPRESSED_FLAG : 0);
    put(bin, stored.data, stored.size);
    free(stored.data);
}

static void index_record(Buf *index, uint64_t offset, size_t record_size, uint64_t size, uint32_t id,
                         uint32_t type, uint32_t flags)
{
    char address[64];
    /* The payload is the text "<offset>@<record size>" in hex with its NUL. For example, offset
       0x1a0 and size 0x5230 give "1a0@5230", 9 bytes, and a record size of 57 before the padding
       to 4. */
    int n = snprintf(address, sizeof(address), "%llx@%zx", (unsigned long long)offset, record_size);
    record_head(index, (uint32_t)(48 + n + 1), (uint32_t)(n + 1), size, id, type, flags);
    put(index, address, (size_t)n + 1);
    pad(index, 4);
}

static void write_file(const char *path, const Buf *b)
{
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(b->data, 1, b->size, f) != b->size || fclose(f) != 0)
        die(path);
}

static int gen(const char *dir, size_t count, double mib)
{
    /* The sizes are log-uniform between 256 bytes and 4 MiB. rng()>>11 keeps 53 bits, and dividing
       by 2^53 gives u in [0,1). The sizes are then scaled so their sum is about target, and
       truncation leaves the total slightly under it. */
    const double target = mib * 1048576.0;
    double *sizes = malloc(count * sizeof(double)), sum = 0;
    if (!sizes)
        die("malloc");
    for (size_t i = 0; i < count; i++) {
        double u = (double)(rng() >> 11) / 9007199254740992.0;
        sizes[i] = exp(log(256.0) + u * (log(4.0 * 1048576.0) - log(256.0)));
        sum += sizes[i];
    }
    /* COUNT and MIB must keep every scaled size below pool_size - 1. The choice of where a file's
       slice starts depends on it. */
    const size_t pool_size = 16u << 20;
    uint8_t *pool = make_pool(pool_size);

    char path[4096];
    snprintf(path, sizeof(path), "%s/big.rdb.bin", dir);
    FILE *binf = fopen(path, "wb");
    snprintf(path, sizeof(path), "%s/manifest.txt", dir);
    FILE *manifest = fopen(path, "w");
    if (!binf || !manifest)
        die("create");

    Buf index = {0}, names = {0}, bin = {0};
    /* The 32-byte index header. count + 1 entries, because the name table also gets an index
       entry. The 8-byte suffix is padded with NULs. */
    put(&index, "_DRK0000", 8);
    put32(&index, 32);
    put32(&index, 10);
    put32(&index, (uint32_t)(count + 1));
    put32(&index, 0);
    put(&index, "data/\0\0\0", 8);

    /* Name table header: 24 bytes, records from offset 24. */
    put(&names, "_RNK0000", 8);
    /* The first field, 24, is where the name records begin. startup_floor's ReadNames starts its
       scan there. */
    put32(&names, 24);
    put32(&names, 0);
    put32(&names, (uint32_t)count);
    put32(&names, 0);

    /* The offset into big.rdb.bin includes each record's padding, so every record starts on a
       16-byte boundary. */
    uint64_t offset = 0;
    for (size_t i = 0; i < count; i++) {
        size_t size = (size_t)(sizes[i] * target / sum);
        /* Odd entries are packed and even ones raw, giving the half-and-half split. */
        int packed = i % 2 == 1;
        uint32_t id = 0x20000000u + (uint32_t)i;
        /* The slice starts at a random place but lies wholly inside the pool, because at + size <
           pool_size. */
        size_t at = (size_t)(rng() % (pool_size - size - 1));
        /* Resetting size reuses the allocation from the previous record instead of freeing it. */
        bin.size = 0;
        data_record(&bin, pool + at, size, packed, id, TYPE_G1M);
        /* Taken before padding, so the index gives the record's own length, not the aligned one. */
        size_t record_size = bin.size;
        pad(&bin, 16);
        if (fwrite(bin.data, 1, bin.size, binf) != bin.size)
            die("write container");
        index_record(&index, offset, record_size, size, id, TYPE_G1M, packed ? COMPRESSED_FLAG : 0);

        /* A third of the files lie in one of 64 subfolders, as model sets do. */
        char name[64];
        /* Entries with i % 3 == 0 go into one of 64 subfolders chosen by (i / 3) % 64. For
           example, i = 195 gives 65 % 64 = 1, hence "set01/model_00195". */
        if (i % 3 == 0)
            snprintf(name, sizeof(name), "set%02zu/model_%05zu", (i / 3) % 64, i);
        else
            snprintf(name, sizeof(name), "model_%05zu", i);
        size_t name_len = strlen(name);
        /* Each name record is its magic, its total size (24 + name + NUL), the id, a count of 1
           and the name's offset 24 inside the record. Nothing is padded, so the next record
           follows the NUL directly. */
        put(&names, "IRNK0000", 8);
        put32(&names, (uint32_t)(24 + name_len + 1));
        put32(&names, id);
        put32(&names, 1);
        put32(&names, 24);
        put(&names, name, name_len + 1);

        /* Each manifest line is offset, packed flag, uncompressed size and output name, the four
           fields floor reads back with fscanf. */
        fprintf(manifest, "%llu %d %zu %s.g1m\n", (unsigned long long)offset, packed, size, name);
        offset += bin.size;
    }

    /* The name table, raw, as the last record; it is extracted too. */
    bin.size = 0;
    /* The name table is stored raw under its own id. Its manifest name, written below, is that id
       in hex. */
    data_record(&bin, names.data, names.size, 0, 0x1FFFFFFFu, TYPE_NAME);
    size_t record_size = bin.size;
    pad(&bin, 16);
    if (fwrite(bin.data, 1, bin.size, binf) != bin.size || fclose(binf) != 0)
        die("write container");
    index_record(&index, offset, record_size, names.size, 0x1FFFFFFFu, TYPE_NAME, 0);
    fprintf(manifest, "%llu 0 %zu 0x1fffffff.name\n", (unsigned long long)offset, names.size);
    if (fclose(manifest) != 0)
        die("manifest");

    /* The index is written last, once every record's offset and size is known. */
    snprintf(path, sizeof(path), "%s/big.rdb", dir);
    write_file(path, &index);
    free(index.data);
    free(names.data);
    free(bin.data);
    free(pool);
    free(sizes);
    return 0;
}

/* ---- floor ---- */

static uint32_t get32(const uint8_t *p)
{
    /* Reads little-endian, matching put32. */
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Creates the folders of path below out, each once per run. */
static void make_folders(const char *path)
{
    /* Only the file's immediate parent is made, with a single mkdir, so its own parent must exist
       already. gen names hold at most one slash below OUT, which floor_extract creates. Up to 256
       folders are remembered; past that, mkdir runs again and EEXIST is tolerated. */
    static char made[256][256];
    static int made_count = 0;
    const char *slash = strrchr(path, '/');
    /* The caller passes only paths containing '/', so slash is never null. */
    size_t len = (size_t)(slash - path);
    /* A folder path of 256 or more characters is not created here. */
    if (len >= 256)
        return;
    for (int i = 0; i < made_count; i++)
        if (strlen(made[i]) == len && memcmp(made[i], path, len) == 0)
            return;
    char folder[256];
    memcpy(folder, path, len);
    folder[len] = 0;
    if (mkdir(folder, 0777) != 0 && errno != EEXIST)
        die(folder);
    if (made_count < 256)
        strcpy(made[made_count++], folder);
}

static int floor_extract(const char *dir, const char *out)
{
    char path[4096];
    snprintf(path, sizeof(path), "%s/big.rdb.bin", dir);
    FILE *bin = fopen(path, "rb");
    snprintf(path, sizeof(path), "%s/manifest.txt", dir);
    FILE *manifest = fopen(path, "r");
    if (!bin || !manifest)
        die("open");
    if (mkdir(out, 0777) != 0 && errno != EEXIST)
        die(out);

    z_stream zs;
    /* One z_stream serves every chunk. inflateReset reuses its allocated state instead of
       re-initialising it for each chunk. */
    memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK)
        die("inflateInit");
    Buf in = {0}, data = {0};
    unsigned long long offset;
    int packed;
    size_t size;
    char name[1024];
    /* %1023s stops at whitespace, so names cannot contain spaces. The loop ends at end of file or
       at the first line that does not parse as four fields. */
    while (fscanf(manifest, "%llu %d %zu %1023s", &offset, &packed, &size, name) == 4) {
        uint8_t header[48];
        if (fseeko(bin, (off_t)offset, SEEK_SET) != 0 || fread(header, 1, 48, bin) != 48)
            die("read record");
        /* The bytes between the 48-byte head and the stored data: record size minus payload minus
           48. This is zero for every record gen writes. */
        uint32_t skip = get32(header + 8) - get32(header + 16) - 48;
        if (skip && fseeko(bin, skip, SEEK_CUR) != 0)
            die("seek");
        snprintf(path, sizeof(path), "%s/%s", out, name);
        if (strchr(name, '/'))
            make_folders(path);
        FILE *dst = fopen(path, "wb");
        if (!dst)
            die(path);
        /* Capacity of at least max(size, CHUNK) holds a whole raw file or any single inflated
           chunk. */
        buf_reserve(&data, size > CHUNK ? size : CHUNK);
        if (!packed) {
            if (fread(data.data, 1, size, bin) != size || fwrite(data.data, 1, size, dst) != size)
                die("copy");
        } else {
            size_t total = 0;
            /* The loop stops once size bytes are out, so the terminating zero-length word is never
               read. */
            while (total < size) {
                uint8_t len_bytes[4];
                if (fread(len_bytes, 1, 4, bin) != 4)
                    die("read chunk");
                uint32_t len = get32(len_bytes);
                in.size = 0;
                buf_reserve(&in, len);
                if (len == 0 || fread(in.data, 1, len, bin) != len)
                    die("read chunk");
                /* Each chunk is a complete zlib stream of its own. After the reset, total_out
                   counts only this chunk's output. */
                inflateReset(&zs);
                zs.next_in = in.data;
                zs.avail_in = len;
                zs.next_out = data.data;
                zs.avail_out = (uInt)data.cap;
                /* Z_FINISH with the whole chunk in and the full buffer as room must reach the
                   stream end in a single call. */
                if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
                    die("inflate");
                if (fwrite(data.data, 1, zs.total_out, dst) != zs.total_out)
                    die("write");
                total += zs.total_out;
            }
        }
        if (fclose(dst) != 0)
            die("close");
    }
    inflateEnd(&zs);
    fclose(bin);
    fclose(manifest);
    return 0;
}

/* ---- time ---- */

static int time_command(const char *in, const char *out, char **argv)
{
    struct timespec start, end;
    /* The clock starts before fork, so the elapsed time includes process creation and exec. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        int fd_in = open(in, O_RDONLY);
        int fd_out = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        /* The child gets IN as standard input and OUT, truncated, as standard output. Any failure
           here, or a failed execv, exits with 127, which the parent prints as the status. */
        if (fd_in < 0 || fd_out < 0 || dup2(fd_in, 0) < 0 || dup2(fd_out, 1) < 0)
            _exit(127);
        /* execv does no PATH search, so CMD must be given as a path. */
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    struct rusage usage;
    /* wait4 returns the resource usage of this child alone. On Linux its ru_maxrss is the peak
       resident size in KiB. */
    if (wait4(pid, &status, 0, &usage) != pid)
        die("wait");
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    /* Prints seconds, peak size, and the exit status, or -1 when the child did not exit normally. */
    printf("%.4f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

int main(int argc, char **argv)
{
    /* Each mode needs an exact argument count, except time, which passes everything after OUT as
       CMD. */
    if (argc == 5 && strcmp(argv[1], "gen") == 0)
        return gen(argv[2], (size_t)strtoull(argv[3], NULL, 10), atof(argv[4]));
    if (argc == 4 && strcmp(argv[1], "floor") == 0)
        return floor_extract(argv[2], argv[3]);
    if (argc >= 5 && strcmp(argv[1], "time") == 0)
        return time_command(argv[2], argv[3], argv + 4);
    fprintf(stderr, "usage: extract_floor gen DIR COUNT MIB | floor DIR OUT | time IN OUT CMD...\n");
    return 2;
}
