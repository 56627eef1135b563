// Reimport into the write container, and the index saved after it.
#include "RdbFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "ArchiveBuilder.h"
#include "FileStream.h"
#include "HeldFile.h"
#include "MemoryStream.h"
#include "RdbProbe.h"
#include "TempDir.h"
#include "TestPlatform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kG1m = 0x563BDEF1;
using Bytes = std::vector<uint8_t>;

uint32_t U32At(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<uint8_t>(s.at(at + static_cast<size_t>(i)));
    return v;
}

uint64_t U64At(const std::string &s, size_t at)
{
    return U32At(s, at) | (static_cast<uint64_t>(U32At(s, at + 4)) << 32);
}

std::string Pattern(size_t size, uint32_t seed = 1)
{
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((i / 5) % 2 ? (x >> 16) : 'q');
    }
    return out;
}

// Input sizes of each chunk in a run as written, checked by inflating with zlib.
std::vector<size_t> ChunkInputSizes(const std::string &run, std::string *inflated)
{
    std::vector<size_t> sizes;
    size_t pos = 0;
    for (;;) {
        uint32_t len = U32At(run, pos);
        pos += 4;
        if (len == 0)
            break;
        std::string out(0x10000, '\0');
        uLongf out_len = out.size();
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(&out[0]), &out_len,
                             reinterpret_cast<const Bytef *>(run.data() + pos), len),
                  Z_OK);
        sizes.push_back(out_len);
        inflated->append(out, 0, out_len);
        pos += len;
    }
    EXPECT_EQ(pos, run.size());
    return sizes;
}

// Compares container bytes without printing them all.
testing::AssertionResult SameBytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

class Reimport : public testing::Test
{
protected:
    void SetUp() override
    {
        ArchiveBuilder &b = builder;
        auto &raw = b.Add(0x10, kG1m, "old raw data");
        raw.record_version = std::string("\x00\x09\x00\x01", 4);
        raw.aux_word = 0x5151;
        raw.extra_flags = 0x2;
        raw.record_extra = {0xE1, 0xE2, 0xE3};
        b.Add(0x20, kG1m, Pattern(1000), true, 3);
        b.AddExternal(0x30, kG1m, "external");
        b.Add(0x40, kG1m, "second raw");
        OpenArchive();
    }

    void OpenArchive()
    {
        rdb_path = builder.Write(dir.path());
        rdb.reset(new RdbProbe(rdb_path));
        ASSERT_TRUE(rdb->LoadFromFile(rdb_path, true));
    }

    // Makes the ".bin_9" container (empty when missing) the write container.
    void UseWriteBin()
    {
        if (!dir.exists("test.rdb.bin_9"))
            dir.write("test.rdb.bin_9", "");
        ASSERT_TRUE(rdb->SetWriteBin(rdb_path + ".bin_9", -1, 9));
    }

    bool ReimportText(size_t idx, const std::string &data)
    {
        MemoryStream input;
        if (!data.empty())
            input.Write(data.data(), data.size());
        input.Seek(0, 0);
        return rdb->ReimportFile(idx, &input);
    }

    std::string ExtractText(size_t idx, bool *ok)
    {
        MemoryStream out;
        *ok = rdb->ExtractFile(idx, &out, false);
        const uint8_t *mem = out.GetMemory(false);
        return mem ? std::string(reinterpret_cast<const char *>(mem), out.GetSize()) : std::string();
    }

    std::string WriteBin() const { return dir.read("test.rdb.bin_9"); }

    // The container holds what it held, on disk and as its stream counts it
    // (bytes still buffered would reach the disk later).
    testing::AssertionResult WriteBinIs(const std::string &expected) const
    {
        if (rdb->write_bin_size() != expected.size())
            return testing::AssertionFailure() << "the stream counts " << rdb->write_bin_size() << " bytes where "
                                               << expected.size() << " were expected";
        return SameBytes(WriteBin(), expected);
    }

    TempDir dir;
    ArchiveBuilder builder;
    std::string rdb_path;
    std::unique_ptr<RdbProbe> rdb;
};

TEST_F(Reimport, RawRecordCarriesTheOldHeaderAndExtras)
{
    UseWriteBin();
    ASSERT_TRUE(ReimportText(0, "brand new bytes"));

    const RdbEntry &e = rdb->entry(0);
    const uint32_t record_size = 48 + 3 + 15;
    EXPECT_EQ(e.address, "0@42&9");
    EXPECT_EQ(e.bin_suffix, ".bin_9");
    EXPECT_EQ(e.data_record_offset, 0u);
    EXPECT_EQ(e.data_record_size, record_size);
    EXPECT_EQ(e.bin_index, -1);
    EXPECT_EQ(e.bin_subindex, 9);
    EXPECT_EQ(e.uncompressed_size, 15u);
    EXPECT_EQ(e.record_version, std::string("\x00\x09\x00\x01", 4));
    EXPECT_EQ(e.aux_word, 0x5151u);

    std::string bin = WriteBin();
    ASSERT_EQ(bin.size(), record_size);
    EXPECT_EQ(bin.substr(0, 8), std::string("IDRK\x00\x09\x00\x01", 8));
    EXPECT_EQ(U32At(bin, 0x08), record_size);
    EXPECT_EQ(U32At(bin, 0x10), 15u);
    EXPECT_EQ(U64At(bin, 0x18), 15u);
    EXPECT_EQ(U32At(bin, 0x20), 0x5151u);
    EXPECT_EQ(U32At(bin, 0x24), 0x10u);
    EXPECT_EQ(U32At(bin, 0x28), kG1m);
    EXPECT_EQ(U32At(bin, 0x2C), 0x2u);
    EXPECT_EQ(bin.substr(48), "\xE1\xE2\xE3" "brand new bytes");

    // The same object extracts the new data from the write container.
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "brand new bytes");
    EXPECT_TRUE(ok);
    // The old container is untouched.
    EXPECT_EQ(dir.read("test.rdb.bin").find("old raw data") != std::string::npos, true);
}

TEST_F(Reimport, RecordsAreAlignedAndTheLatestWins)
{
    UseWriteBin();
    ASSERT_TRUE(ReimportText(3, "x"));          // 48 + 1 bytes
    ASSERT_TRUE(ReimportText(0, "first"));      // at 0x40
    ASSERT_TRUE(ReimportText(0, "second one")); // read back from .bin_9 itself, at 0x80
    EXPECT_EQ(rdb->entry(3).address, "0@31&9");
    EXPECT_EQ(rdb->entry(0).address, "80@3d&9");
    EXPECT_EQ(rdb->entry(0).data_record_offset, 0x80u);

    std::string bin = WriteBin();
    EXPECT_EQ(bin.size(), 0x80u + 0x3d);
    EXPECT_EQ(bin.substr(49, 15), std::string(15, '\0'));
    EXPECT_EQ(bin.substr(0x40 + 51, 5), "first");
    // The second record copied the first one's extras from the write container.
    EXPECT_EQ(bin.substr(0x80 + 48), "\xE1\xE2\xE3" "second one");

    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "second one");
    EXPECT_EQ(ExtractText(3, &ok), "x");
}

TEST_F(Reimport, CompressedPiecesOf0x4000)
{
    UseWriteBin();
    struct Case
    {
        size_t size;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {{0x4000, {0x4000}}, {0x4001, {0x4000, 1}}, {0x9000, {0x4000, 0x4000, 0x1000}}};
    for (const Case &c : cases) {
        const std::string data = Pattern(c.size, static_cast<uint32_t>(c.size));
        ASSERT_TRUE(ReimportText(1, data));
        const RdbEntry &e = rdb->entry(1);
        EXPECT_EQ(e.bin_suffix, ".bin_9");
        EXPECT_EQ(e.uncompressed_size, c.size);

        std::string bin = WriteBin();
        const size_t at = static_cast<size_t>(e.data_record_offset);
        EXPECT_EQ(at % 16, 0u);
        const uint32_t payload = U32At(bin, at + 0x10);
        EXPECT_EQ(U32At(bin, at + 0x08), 48 + payload);
        EXPECT_EQ(U32At(bin, at + 0x2C), ArchiveBuilder::kCompressedFlag);
        EXPECT_EQ(at + 48 + payload, bin.size());
        std::string inflated;
        EXPECT_EQ(ChunkInputSizes(bin.substr(at + 48), &inflated), c.pieces) << c.size;
        EXPECT_EQ(inflated, data);

        bool ok = false;
        EXPECT_EQ(ExtractText(1, &ok), data);
        EXPECT_TRUE(ok);
    }
}

TEST_F(Reimport, EmptyInputs)
{
    UseWriteBin();
    ASSERT_TRUE(ReimportText(0, ""));
    EXPECT_EQ(rdb->entry(0).data_record_size, 48u + 3u);
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "");
    EXPECT_TRUE(ok);

    ASSERT_TRUE(ReimportText(1, ""));
    std::string bin = WriteBin();
    const size_t at = static_cast<size_t>(rdb->entry(1).data_record_offset);
    EXPECT_EQ(U32At(bin, at + 0x10), 4u);
    EXPECT_EQ(U64At(bin, at + 0x18), 0u);
    EXPECT_EQ(bin.substr(at + 48), std::string(4, '\0'));
    ExtractText(1, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Reimport, RefusalsLeaveEverythingAsItWas)
{
    // No write container yet.
    EXPECT_FALSE(ReimportText(0, "data"));
    UseWriteBin();
    EXPECT_FALSE(ReimportText(rdb->GetNumFiles(), "data"));
    EXPECT_TRUE(WriteBinIs(""));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReimportText(2, "data"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fixme: currently cannot process external files for reimport.\n");
    EXPECT_TRUE(WriteBinIs(""));

    // An input shorter than its reported size (read from the middle), into
    // an empty container and into one whose size is not a multiple of 16:
    // neither the record begun nor its alignment bytes stay.
    for (const std::string &earlier : {std::string(), std::string("x")}) {
        if (!earlier.empty()) {
            ASSERT_TRUE(ReimportText(3, earlier));
        }
        const std::string bin_before = WriteBin();
        for (size_t idx : {0, 1}) {
            MemoryStream input;
            input.Write("0123456789", 10);
            input.Seek(5, 0);
            RdbEntry before = rdb->entry(idx);
            EXPECT_FALSE(rdb->ReimportFile(idx, &input));
            EXPECT_EQ(rdb->entry(idx).address, before.address);
            EXPECT_EQ(rdb->entry(idx).bin_suffix, before.bin_suffix);
            EXPECT_TRUE(WriteBinIs(bin_before)) << idx;
        }
    }
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "old raw data");
    EXPECT_EQ(ExtractText(1, &ok), Pattern(1000));

    // The next record follows the earlier one as if nothing had been refused.
    ASSERT_TRUE(ReimportText(0, "after"));
    EXPECT_EQ(rdb->entry(0).data_record_offset, 0x40u);
    EXPECT_EQ(ExtractText(0, &ok), "after");
}

// An input that claims a size and gives zeros for it; counts its reads.
class ClaimedSizeInput : public MemoryStream
{
public:
    explicit ClaimedSizeInput(uint64_t claimed) : claimed_(claimed) {}
    uint64_t GetSize() const override { return claimed_; }
    bool Read(void *buf, uint64_t size) override
    {
        reads++;
        // Gives out after the first megabyte: enough to show that reading began.
        if (size > 0x100000 - given_)
            return false;
        given_ += size;
        memset(buf, 0, static_cast<size_t>(size));
        return true;
    }
    int reads = 0;

private:
    uint64_t claimed_;
    uint64_t given_ = 0;
};

TEST_F(Reimport, RecordsThatCannotBeWrittenAreRefusedBeforeTheContainerChanges)
{
    // Entry 0 has 3 extra bytes: its stored data may take 2^32 - 1 - 48 - 3 bytes.
    const uint64_t raw_limit = UINT32_MAX - 48 - 3;
    UseWriteBin();
    ASSERT_TRUE(ReimportText(3, "x"));
    const std::string bin_before = WriteBin();
    struct Case
    {
        size_t idx;
        uint64_t claimed;
        bool refused_unread;
    };
    const Case cases[] = {
        {0, raw_limit + 1, true},
        {0, UINT64_MAX, true},
        // Within the limit: reading begins (and fails here, which leaves nothing behind either).
        {0, raw_limit, false},
        // No chunk run for this much input could fit a 32-bit record.
        {1, UINT64_MAX, true},
        {1, UINT64_MAX / 2, true},
    };
    for (const Case &c : cases) {
        ClaimedSizeInput input(c.claimed);
        const RdbEntry before = rdb->entry(c.idx);
        EXPECT_FALSE(rdb->ReimportFile(c.idx, &input)) << c.claimed;
        EXPECT_EQ(input.reads == 0, c.refused_unread) << c.claimed;
        EXPECT_EQ(rdb->entry(c.idx).address, before.address);
        EXPECT_EQ(rdb->entry(c.idx).uncompressed_size, before.uncompressed_size);
        EXPECT_TRUE(WriteBinIs(bin_before)) << c.claimed;
    }
}

// A write container whose n-th Seek or Write (counted once armed) goes wrong.
// Plain: that call reports failure and does nothing. Disk full: from that
// call on, the stream's descriptor is a full device, so buffered bytes are
// lost at their next flush, whichever call makes it (POSIX only).
class FaultyWriteBin : public FileStream
{
public:
    FaultyWriteBin(int fail_at, bool disk_full) : FileStream("r+b"), fail_at_(fail_at), disk_full_(disk_full) {}

    bool Seek(int64_t offset, int origin) override { return Proceed() && FileStream::Seek(offset, origin); }
    bool Write(const void *buf, uint64_t size) override { return Proceed() && FileStream::Write(buf, size); }

    void Arm() { armed_ = true; }
    bool triggered() const { return calls_ >= fail_at_; }

private:
    bool Proceed()
    {
        if (!armed_ || ++calls_ != fail_at_)
            return true;
        if (!disk_full_)
            return false;
#ifndef _WIN32
        const int full = open("/dev/full", O_WRONLY);
        EXPECT_GE(full, 0);
        EXPECT_GE(dup2(full, fileno(handle)), 0);
        close(full);
#endif
        return true;
    }

    int fail_at_;
    bool disk_full_;
    bool armed_ = false;
    int calls_ = 0;
};

TEST_F(Reimport, AFailedSeekWriteOrFlushLeavesTheEntryAsItWas)
{
    UseWriteBin();
    ASSERT_TRUE(ReimportText(3, "x")); // the container's size is now not a multiple of 16
    // Raw with extra bytes, chunked, and a bare header (read from the write
    // container itself) whose last seek has nothing to do: only the flush
    // after it can tell that the header was lost.
    std::map<size_t, std::string> expected = {{0, "old raw data"}, {1, Pattern(1000)}, {3, "x"}};
    std::map<size_t, std::string> replacement = {{0, "raw replacement"}, {1, Pattern(0x5000, 4)}, {3, ""}};

    std::vector<bool> modes = {false};
    if (!test_platform::kWindows && std::filesystem::exists("/dev/full"))
        modes.push_back(true);
    for (bool disk_full : modes) {
        for (size_t idx : {0, 1, 3}) {
            // Every call in turn fails, until a run passes them all.
            for (int fail_at = 1;; fail_at++) {
                SCOPED_TRACE(testing::Message() << "disk full " << disk_full << ", entry " << idx << ", call "
                                                << fail_at);
                const std::string bin_before = WriteBin();
                auto *bin = new FaultyWriteBin(fail_at, disk_full);
                ASSERT_TRUE(bin->LoadFromFile(rdb_path + ".bin_9"));
                rdb->put_bin(".bin_9", bin);
                ASSERT_TRUE(rdb->SetWriteBin(rdb_path + ".bin_9", -1, 9));
                bin->Arm();
                const RdbEntry before = rdb->entry(idx);

                const bool reimported = ReimportText(idx, replacement[idx]);
                if (!bin->triggered()) {
                    EXPECT_TRUE(reimported);
                    expected[idx] = replacement[idx];
                    break;
                }
                EXPECT_FALSE(reimported);
                EXPECT_EQ(rdb->entry(idx).address, before.address);
                EXPECT_EQ(rdb->entry(idx).bin_suffix, before.bin_suffix);
                EXPECT_EQ(rdb->entry(idx).uncompressed_size, before.uncompressed_size);
                if (!disk_full) {
                    EXPECT_TRUE(WriteBinIs(bin_before));
                    bool ok = false;
                    EXPECT_EQ(ExtractText(idx, &ok), expected[idx]);
                }
                ASSERT_LT(fail_at, 100);
            }
        }
    }
    // What the failures left behind is never pointed at.
    rdb.reset(new RdbProbe(rdb_path));
    ASSERT_TRUE(rdb->LoadFromFile(rdb_path, true));
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "old raw data");
    EXPECT_EQ(ExtractText(1, &ok), Pattern(1000));
    EXPECT_EQ(ExtractText(3, &ok), "second raw");
}

TEST_F(Reimport, FlushWriteBinPutsTheContainerOnDisk)
{
    EXPECT_FALSE(rdb->FlushWriteBin()); // no write container
    UseWriteBin();
    ASSERT_TRUE(ReimportText(0, "data"));
    EXPECT_TRUE(rdb->FlushWriteBin());

    SKIP_ON_WINDOWS("a device that takes writes but cannot be flushed to disk (/dev/null)");
    RdbProbe other(rdb_path);
    ASSERT_TRUE(other.LoadFromFile(rdb_path, true));
    ASSERT_TRUE(other.SetWriteBin("/dev/null", -1, 9));
    MemoryStream input;
    input.Write("data", 4);
    input.Seek(0, 0);
    ASSERT_TRUE(other.ReimportFile(0, &input));
    EXPECT_FALSE(other.FlushWriteBin());
}

TEST(ReimportFromDamagedRecords, AreRefusedAndChangeNothing)
{
    // The entry's current data record, as the container holds it, is what
    // a reimport copies: one it cannot read whole is refused.
    struct Case
    {
        const char *what;
        uint32_t record_size; // written over the data record's header
        uint32_t payload_size;
        std::string address;  // replaces the computed one when not empty
    };
    const Case cases[] = {
        {"record_size below payload_size + 48", 40, 0, ""},
        {"record_size below payload_size", 10, 20, ""},
        {"extra bytes past the container's end", 48 + 4000 + 4, 4, ""},
        {"header past the container's end", 0, 0, "1000@40"},
        {"header cut by the container's end", 0, 0, "30@40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ArchiveBuilder b;
        auto &e = b.Add(0x10, kG1m, "data");
        if (!c.address.empty())
            e.address = c.address;
        const std::string rdb_path = b.Write(dir.path());
        if (c.address.empty()) {
            std::string bin = dir.read("test.rdb.bin");
            std::string fields;
            ArchiveBuilder::PutU32(fields, c.record_size);
            ArchiveBuilder::PutU32(fields, 0);
            ArchiveBuilder::PutU32(fields, c.payload_size);
            bin.replace(0x08, fields.size(), fields);
            dir.write("test.rdb.bin", bin);
        }
        RdbProbe rdb(rdb_path);
        ASSERT_TRUE(rdb.LoadFromFile(rdb_path, true));
        dir.write("test.rdb.bin_9", "");
        ASSERT_TRUE(rdb.SetWriteBin(rdb_path + ".bin_9", -1, 9));
        const RdbEntry before = rdb.entry(0);

        MemoryStream input;
        input.Write("new", 3);
        input.Seek(0, 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rdb.ReimportFile(0, &input));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(rdb.entry(0).address, before.address);
        EXPECT_EQ(dir.read("test.rdb.bin_9"), "");
    }
}

TEST_F(Reimport, SetWriteBinFailures)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rdb->SetWriteBin(rdb_path + ".bin_9", -1, 9)); // not created
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Cannot open file \"" + rdb_path + ".bin_9\""), std::string::npos) << printed;
    EXPECT_FALSE(rdb->has_write_bin());
    EXPECT_EQ(rdb->write_subindex(), -1);

    dir.write("test.rdb.bin_9", "");
    EXPECT_TRUE(rdb->SetWriteBin(rdb_path + ".bin_9", -1, 9));
    EXPECT_TRUE(rdb->has_write_bin());
    EXPECT_EQ(rdb->write_index(), -1);
    EXPECT_EQ(rdb->write_subindex(), 9);
}

TEST_F(Reimport, SavedIndexLoadsBackOntoTheWriteContainer)
{
    UseWriteBin();
    const std::string packed = Pattern(0x5000, 9);
    ASSERT_TRUE(ReimportText(0, "replacement"));
    ASSERT_TRUE(ReimportText(1, packed));
    ASSERT_TRUE(rdb->SaveToFile(rdb_path, true));

    // A later run: the index names ".bin_9", which is opened like any container.
    rdb.reset(new RdbProbe(rdb_path));
    ASSERT_TRUE(rdb->LoadFromFile(rdb_path, true));
    EXPECT_TRUE(rdb->has_bin(".bin_9"));
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "replacement");
    EXPECT_EQ(ExtractText(1, &ok), packed);
    EXPECT_EQ(ExtractText(3, &ok), "second raw");

    // Choosing it again reopens the loaded stream, which keeps serving extraction.
    size_t before = WriteBin().size();
    UseWriteBin();
    EXPECT_EQ(rdb->bin_count(), 2u); // ".bin" and ".bin_9": ".bin3" is no longer named
    EXPECT_EQ(ExtractText(0, &ok), "replacement");
    ASSERT_TRUE(ReimportText(0, "third"));
    EXPECT_EQ(rdb->entry(0).data_record_offset, (before + 15) / 16 * 16);
    EXPECT_EQ(ExtractText(0, &ok), "third");
    EXPECT_EQ(ExtractText(1, &ok), packed);

    Bytes saved = rdb->SaveBytes();
    RdbProbe again(rdb_path);
    ASSERT_TRUE(again.LoadBytes(saved));
    EXPECT_EQ(again.SaveBytes(), saved);
}

TEST_F(Reimport, OtherWriteContainerNumbers)
{
    // Numbers above 9 go out in hex, the base the loader reads, so the
    // saved index names the same container.
    dir.write("test.rdb.bin12_10", "");
    ASSERT_TRUE(rdb->SetWriteBin(rdb_path + ".bin12_10", 12, 10));
    ASSERT_TRUE(ReimportText(3, "elsewhere"));
    EXPECT_EQ(rdb->entry(3).address, "0@39#c&a");
    EXPECT_EQ(rdb->entry(3).bin_suffix, ".bin12_10");
    ASSERT_TRUE(rdb->SaveToFile(rdb_path, true));

    RdbProbe again(rdb_path);
    ASSERT_TRUE(again.LoadFromFile(rdb_path, true));
    EXPECT_EQ(again.entry(3).bin_suffix, ".bin12_10");
    MemoryStream out;
    ASSERT_TRUE(again.ExtractFile(3, &out, false));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.GetMemory(false)), out.GetSize()), "elsewhere");
}

TEST_F(Reimport, ReachesTheFileBeforeTheToolIsKilled)
{
    // The index saved after a reimport must never point past what the
    // container holds on disk, even if the process dies without closing.
    UseWriteBin();
    ASSERT_TRUE(ReimportText(3, ""));
    std::string on_disk = WriteBin();
    ASSERT_EQ(on_disk.size(), 48u);
    EXPECT_EQ(U32At(on_disk, 0x08), 48u); // the final header, not the placeholder
    EXPECT_EQ(U64At(on_disk, 0x18), 0u);
    ASSERT_TRUE(ReimportText(0, "tail"));
    EXPECT_EQ(std::filesystem::file_size(dir.file("test.rdb.bin_9")), 0x30u + 48 + 3 + 4);
}


// Between two batches of this run another run may have appended to the write
// container: choosing it again takes the file's real end.
TEST_F(Reimport, ChoosingTheWriteContainerAgainAppendsAfterWhatOthersAppended)
{
    UseWriteBin();
    ASSERT_TRUE(ReimportText(3, "mine"));
    const std::string theirs(45, 't');
    FILE *other = fopen(dir.file("test.rdb.bin_9").c_str(), "ab");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), other), theirs.size());
    fclose(other);
    const std::string before = WriteBin();

    UseWriteBin();
    ASSERT_TRUE(ReimportText(0, "after theirs"));
    EXPECT_EQ(rdb->entry(0).data_record_offset, (before.size() + 15) / 16 * 16);
    EXPECT_TRUE(SameBytes(WriteBin().substr(0, before.size()), before));
    bool ok = false;
    EXPECT_EQ(ExtractText(3, &ok), "mine");
    EXPECT_EQ(ExtractText(0, &ok), "after theirs");
}

// Another run's rewrite of the index shows in its content, even one of the
// same size within the same second; this object's own rewrite does not count.
TEST_F(Reimport, TheIndexOnDiskIsComparedByContent)
{
    namespace fs = std::filesystem;
    const std::string loaded = dir.read("test.rdb");
    EXPECT_TRUE(rdb->IsIndexUnchangedOnDisk());

    std::string changed = loaded;
    changed[0x14] ^= 1;
    const auto time = fs::last_write_time(rdb_path);
    dir.write("test.rdb", changed);
    fs::last_write_time(rdb_path, time);
    // A change, not a failure to read.
    int read_error = -1;
    EXPECT_FALSE(rdb->IsIndexUnchangedOnDisk(&read_error));
    EXPECT_EQ(read_error, 0);
    dir.write("test.rdb", loaded + "tail");
    EXPECT_FALSE(rdb->IsIndexUnchangedOnDisk());
    fs::remove(rdb_path);
    read_error = -1;
    EXPECT_FALSE(rdb->IsIndexUnchangedOnDisk(&read_error));
    EXPECT_EQ(read_error, 0);
    dir.write("test.rdb", loaded);
    EXPECT_TRUE(rdb->IsIndexUnchangedOnDisk());

    UseWriteBin();
    ASSERT_TRUE(ReimportText(0, "new"));
    ASSERT_TRUE(rdb->SaveToFile(rdb_path, true));
    const std::string saved = dir.read("test.rdb");
    EXPECT_NE(saved, loaded);
    EXPECT_TRUE(rdb->IsIndexUnchangedOnDisk());

    // Written elsewhere, it leaves the index what it was.
    ASSERT_TRUE(ReimportText(0, "newer"));
    ASSERT_TRUE(rdb->SaveToFile(dir.file("copy.rdb"), true));
    EXPECT_TRUE(rdb->IsIndexUnchangedOnDisk());
    dir.write("test.rdb", dir.read("copy.rdb"));
    EXPECT_FALSE(rdb->IsIndexUnchangedOnDisk());
}

} // namespace

// The write container is opened again before the stream in use is closed: a
// name that no longer leads to a file that may be written leaves the loaded
// stream serving extraction.
TEST_F(Reimport, AWriteContainerThatCannotBeOpenedAgainKeepsServingExtraction)
{
    namespace fs = std::filesystem;
    UseWriteBin();
    ASSERT_TRUE(ReimportText(0, "mine"));
    ASSERT_TRUE(rdb->SaveToFile(rdb_path, true));
    // A later run, whose index names the container: it is loaded for reading.
    rdb.reset(new RdbProbe(rdb_path));
    ASSERT_TRUE(rdb->LoadFromFile(rdb_path, true));

    const std::string bin9 = rdb_path + ".bin_9";
    std::unique_ptr<HeldFile> held;
    if (test_platform::kWindows) {
        held.reset(new HeldFile(bin9)); // no handle may write it
        ASSERT_TRUE(held->held());
    } else {
        fs::rename(bin9, dir.file("aside.bin_9"));
        fs::create_directory(bin9);
    }
    EXPECT_FALSE(rdb->SetWriteBin(bin9, -1, 9));
    EXPECT_FALSE(rdb->has_write_bin());
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "mine");
    EXPECT_TRUE(ok);
}
