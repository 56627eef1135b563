#include "UtilsSystem.h"
#include "PeVersion.h"

#include "TempDir.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds the smallest PE image that carries a version resource: DOS header,
// PE headers, one ".rsrc" section holding the resource tree (type 16, name 1,
// one language) and a VS_VERSIONINFO block with its fixed file information.
struct PeBuilder
{
    bool pe32_plus = true;
    uint32_t file_version_ms = 0x00010002;
    uint32_t file_version_ls = 0x00030004;
    uint32_t signature = 0xFEEF04BD;
    uint16_t value_length = 52;
    uint32_t type_id = 16;
    uint32_t name_id = 1;

    // Layout, for tests that damage a field.
    static constexpr size_t kPeOffset = 0x40;
    static constexpr size_t kSectionRaw = 0x200;
    static constexpr uint32_t kSectionRva = 0x1000;
    static constexpr size_t kBlock = 0x58; // VS_VERSIONINFO, from the section's start

    size_t SectionTable() const { return kPeOffset + 24 + OptionalSize(); }
    size_t OptionalSize() const { return pe32_plus ? 240 : 224; }

    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> image(kSectionRaw + 0x200, 0);
        image[0] = 'M';
        image[1] = 'Z';
        Put32(image, 0x3C, kPeOffset);
        memcpy(&image[kPeOffset], "PE\0\0", 4);
        Put16(image, kPeOffset + 4, pe32_plus ? 0x8664 : 0x14C);
        Put16(image, kPeOffset + 6, 1); // one section
        Put16(image, kPeOffset + 20, static_cast<uint16_t>(OptionalSize()));
        const size_t optional = kPeOffset + 24;
        Put16(image, optional, pe32_plus ? 0x20B : 0x10B);
        const size_t count = optional + (pe32_plus ? 108 : 92);
        Put32(image, count, 16);
        Put32(image, count + 4 + 2 * 8, kSectionRva); // resource directory
        Put32(image, count + 4 + 2 * 8 + 4, 0x200);

        const size_t section = SectionTable();
        memcpy(&image[section], ".rsrc", 5);
        Put32(image, section + 8, 0x200);         // virtual size
        Put32(image, section + 12, kSectionRva);  // virtual address
        Put32(image, section + 16, 0x200);        // raw size
        Put32(image, section + 20, kSectionRaw);  // raw offset

        const size_t rsrc = kSectionRaw;
        Directory(image, rsrc + 0x00, type_id, 0x80000000u | 0x18);
        Directory(image, rsrc + 0x18, name_id, 0x80000000u | 0x30);
        Directory(image, rsrc + 0x30, 0x409, 0x48);
        Put32(image, rsrc + 0x48, kSectionRva + kBlock); // data entry: RVA, size
        Put32(image, rsrc + 0x4C, 92);

        const size_t block = rsrc + kBlock;
        Put16(image, block, 92);
        Put16(image, block + 2, value_length);
        const char key[] = "VS_VERSION_INFO";
        for (size_t i = 0; i < sizeof(key); ++i)
            Put16(image, block + 6 + 2 * i, static_cast<uint8_t>(key[i]));
        Put32(image, block + 40, signature);
        Put32(image, block + 44, 0x00010000);
        Put32(image, block + 48, file_version_ms);
        Put32(image, block + 52, file_version_ls);
        return image;
    }

    static void Put16(std::vector<uint8_t> &image, size_t at, uint16_t value)
    {
        image[at] = static_cast<uint8_t>(value);
        image[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    static void Put32(std::vector<uint8_t> &image, size_t at, uint32_t value)
    {
        Put16(image, at, static_cast<uint16_t>(value));
        Put16(image, at + 2, static_cast<uint16_t>(value >> 16));
    }
    // A resource directory with one id entry.
    static void Directory(std::vector<uint8_t> &image, size_t at, uint32_t id, uint32_t data)
    {
        Put16(image, at + 14, 1);
        Put32(image, at + 16, id);
        Put32(image, at + 20, data);
    }
};

class ExeVersionTest : public testing::Test
{
protected:
    float VersionOf(const std::vector<uint8_t> &image)
    {
        dir.write("test.exe", image);
        return Utils::GetExeVersion(dir.file("test.exe"));
    }
    TempDir dir;
};

TEST_F(ExeVersionTest, VersionNumbersOfBuiltImages)
{
    struct Case
    {
        uint32_t ms, ls;
        float expected;
    };
    const Case cases[] = {
        {0x00010002, 0x00030004, 1.023f},
        {0x0002000A, 0x00000000, 2.1f},
        {0x00010096, 0x00000000, 2.5f}, // a minor of 150 runs into the major
        {0x00000000, 0x00000005, 0.0f}, // the fourth component does not count
        // Single precision, major + minor / 100 first: in double, or with the
        // two fractions added first, these come out one unit higher or lower.
        {0x00010001, 0x00090000, 0x1.04dd2ep+0f},
        {0x00010007, 0x00010000, 0x1.122d1p+0f},
    };
    for (bool pe32_plus : {true, false}) {
        for (const Case &c : cases) {
            PeBuilder pe;
            pe.pe32_plus = pe32_plus;
            pe.file_version_ms = c.ms;
            pe.file_version_ls = c.ls;
            EXPECT_EQ(VersionOf(pe.Build()), c.expected) << std::hex << c.ms << " " << c.ls;
        }
    }
}

TEST_F(ExeVersionTest, FilesWithoutVersionGiveZero)
{
    dir.write("text.txt", "just some text, not an executable\n");
    EXPECT_EQ(Utils::GetExeVersion(dir.file("text.txt")), 0.0f);
    EXPECT_EQ(Utils::GetExeVersion(dir.file("missing.exe")), 0.0f);
    EXPECT_EQ(Utils::GetExeVersion(dir.path()), 0.0f);
    const std::string self = test_platform::SelfExePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(Utils::GetExeVersion(self), 0.0f); // an executable without a version resource

    PeBuilder bad_signature;
    bad_signature.signature = 0xFEEF04BC;
    PeBuilder no_value;
    no_value.value_length = 0;
    PeBuilder short_value;
    short_value.value_length = 8;
    PeBuilder other_type;
    other_type.type_id = 3;
    PeBuilder other_name;
    other_name.name_id = 2;
    for (const PeBuilder &pe : {bad_signature, no_value, short_value, other_type, other_name})
        EXPECT_EQ(VersionOf(pe.Build()), 0.0f);
}

TEST_F(ExeVersionTest, DamagedImagesAreRefusedSafely)
{
    const PeBuilder pe;
    const std::vector<uint8_t> good = pe.Build();
    std::vector<uint8_t> resource;

    // Every cut of the file: no version until the cut passes the block's end, never a read past it.
    const size_t block_end = PeBuilder::kSectionRaw + PeBuilder::kBlock + 92;
    for (size_t size = 0; size <= good.size(); ++size) {
        bool found = PeVersion::ReadVersionResource(good.data(), size, resource);
        EXPECT_EQ(found, size >= block_end) << size;
    }

    struct Damage
    {
        size_t at;
        uint32_t value;
    };
    const size_t section = pe.SectionTable();
    const size_t rsrc = PeBuilder::kSectionRaw;
    const Damage damages[] = {
        {0x3C, 0xFFFFFFF0},                // PE header far beyond the end
        {PeBuilder::kPeOffset + 6, 0xFFFF}, // 65535 sections (the table is cut)
        {PeBuilder::kPeOffset + 6, 0},      // no section at all
        {section + 20, 0xFFFFFF00},        // section data beyond the end
        {section + 16, 0x10},              // section too short for the tree
        {rsrc + 14, 0xFFFF},               // 65535 type entries
        {rsrc + 20, 0x80000000u | 0x7FFFFFF0}, // subdirectory offset far outside
        {rsrc + 0x48, 0xFFFFFFF0},         // data RVA outside every section
        {rsrc + 0x4C, 4},                  // data size smaller than the block
        {rsrc + PeBuilder::kBlock, 0xFFFF}, // block length beyond the data
    };
    for (const Damage &damage : damages) {
        std::vector<uint8_t> image = good;
        if (damage.at == PeBuilder::kPeOffset + 6 || damage.at == rsrc + 14 || damage.at == rsrc + PeBuilder::kBlock)
            PeBuilder::Put16(image, damage.at, static_cast<uint16_t>(damage.value));
        else
            PeBuilder::Put32(image, damage.at, damage.value);
        // These cases are for the image reader of the POSIX side; on Windows the
        // system's version calls judge the image, and tolerate some of them.
        const float version = VersionOf(image);
        if (!test_platform::kWindows) {
            EXPECT_EQ(version, 0.0f) << std::hex << damage.at;
        }
    }
}

TEST(PeVersionRootValue, BlockFieldsAreChecked)
{
    const std::vector<uint8_t> image = PeBuilder().Build();
    std::vector<uint8_t> block;
    ASSERT_TRUE(PeVersion::ReadVersionResource(image.data(), image.size(), block));
    ASSERT_EQ(block.size(), 92u);
    size_t offset = 0, length = 0;
    ASSERT_TRUE(PeVersion::FindRootValue(block.data(), block.size(), &offset, &length));
    EXPECT_EQ(offset, 40u);
    EXPECT_EQ(length, 52u);

    for (size_t size = 0; size < block.size(); ++size)
        EXPECT_FALSE(PeVersion::FindRootValue(block.data(), size, &offset, &length)) << size;
    std::vector<uint8_t> wrong_key = block;
    wrong_key[6] = 'X';
    EXPECT_FALSE(PeVersion::FindRootValue(wrong_key.data(), wrong_key.size(), &offset, &length));
    std::vector<uint8_t> long_value = block;
    long_value[2] = 53;
    EXPECT_FALSE(PeVersion::FindRootValue(long_value.data(), long_value.size(), &offset, &length));
}

} // namespace

namespace {

TEST(ExeVersionOfTheTool, ReadsTheToolsOwnVersionResource)
{
    SKIP_UNLESS_WINDOWS("only the Windows build of the tool carries a version resource");
    EXPECT_EQ(Utils::GetExeVersion(VELMOR_RDB_EXE), 1.0f);
}

} // namespace
