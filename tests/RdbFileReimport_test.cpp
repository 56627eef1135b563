// Reimport into the write container, and the index saved after it.
#include "RdbFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "ArchiveBuilder.h"
#include "FileStream.h"
#include "MemoryStream.h"
#include "RdbProbe.h"
#include "TempDir.h"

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

    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReimportText(2, "data"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fixme: currently cannot process external files for reimport.\n");
    EXPECT_EQ(WriteBin(), "");

    // An input shorter than its reported size (read from the middle).
    MemoryStream input;
    input.Write("0123456789", 10);
    input.Seek(5, 0);
    RdbEntry before = rdb->entry(0);
    EXPECT_FALSE(rdb->ReimportFile(0, &input));
    EXPECT_EQ(rdb->entry(0).address, before.address);
    EXPECT_EQ(rdb->entry(0).bin_suffix, ".bin");
    bool ok = false;
    EXPECT_EQ(ExtractText(0, &ok), "old raw data");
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

} // namespace
