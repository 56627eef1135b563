/*
 * Tests BaseFile's file-level behaviour through ProbeFile, a subclass whose overrides count their
 * calls, record what they received, and can be set to have no binary or XML form or to fail
 * compiling. Most tests run one entry point against files in the fixture's TempDir. They then
 * check which override ran, the bytes on disk, and the exact stderr text captured by gtest. The
 * byte-order tests need no files and only flip the endian flag. Plain BaseFile objects show what
 * the base class does when nothing is overridden.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "BaseFile.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "UtilsFile.h"

using std::string;

namespace {

// A format object whose forms the test decides: records what reached it.
class ProbeFile : public BaseFile
{
public:
    bool has_binary_form = true;
    bool has_xml_form = true;
    bool compile_result = true;

    // The counters tell which path a Smart call took, and prove that a failed open or parse never
    // reached the override.
    int load_calls = 0;
    int save_calls = 0;
    int decompile_calls = 0;
    int compile_calls = 0;
    // The exact bytes the last Load received, so an empty file can be told apart from a stale
    // value.
    string loaded;
    bool last_compile_flag = false;
    // Root element name of the last compiled document; a document without a root leaves it as it
    // was.
    string compiled_root;

    // Lets tests set the byte-order flag that the val* helpers and copy_float consult.
    void SetBigEndian(bool value) { big_endian = value; }

    bool Load(const uint8_t *buf, uint64_t size) override
    {
        load_calls++;
        // Assigning with an explicit size keeps embedded zero bytes and gives an empty string for
        // size 0.
        loaded.assign(reinterpret_cast<const char *>(buf), size);
        return true;
    }

    uint8_t *Save(uint64_t *psize) override
    {
        save_calls++;
        if (!has_binary_form)
            return nullptr;
        // The zero byte in the middle checks that nothing stops at it. sizeof minus 1 drops the
        // literal's terminator, giving 8 bytes.
        static const char kData[] = "BIN\0DATA";
        uint8_t *buf = new uint8_t[sizeof(kData) - 1];
        memcpy(buf, kData, sizeof(kData) - 1);
        *psize = sizeof(kData) - 1;
        return buf;
    }

    TiXmlDocument *Decompile() const override
    {
        const_cast<ProbeFile *>(this)->decompile_calls++;
        if (!has_xml_form)
            return nullptr;
        TiXmlDocument *doc = new TiXmlDocument();
        doc->LinkEndChild(new TiXmlElement("Probe"));
        return doc;
    }

    bool Compile(TiXmlDocument *doc, bool compile_flag) override
    {
        compile_calls++;
        last_compile_flag = compile_flag;
        if (TiXmlElement *root = doc->RootElement())
            compiled_root = root->Value();
        return compile_result;
    }
};

class BaseFileTest : public ::testing::Test
{
protected:
    TempDir tmp;
};

// With the flag clear the helpers return their input unchanged; with it set they reverse the
// bytes, so applying one twice restores the value. For 1.0f, with bits 0x3F800000, the reversed
// float holds 0x0000803F.
TEST(BaseFileByteOrder, HelpersFollowTheFlag)
{
    ProbeFile file;
    EXPECT_EQ(0x1122u, file.val16(0x1122));
    EXPECT_EQ(0x11223344u, file.val32(0x11223344));
    EXPECT_EQ(0x1122334455667788ull, file.val64(0x1122334455667788ull));
    EXPECT_EQ(1.5f, file.val_float(1.5f));

    file.SetBigEndian(true);
    EXPECT_EQ(0x2211u, file.val16(0x1122));
    EXPECT_EQ(0x44332211u, file.val32(0x11223344));
    EXPECT_EQ(0x8877665544332211ull, file.val64(0x1122334455667788ull));
    EXPECT_EQ(0x1122u, file.val16(file.val16(0x1122)));
    EXPECT_EQ(0x11223344u, file.val32(file.val32(0x11223344)));
    EXPECT_EQ(0x1122334455667788ull, file.val64(file.val64(0x1122334455667788ull)));

    const float swapped = file.val_float(1.0f);
    uint32_t bits;
    memcpy(&bits, &swapped, sizeof(bits));
    EXPECT_EQ(0x0000803Fu, bits);
    EXPECT_EQ(1.0f, file.val_float(swapped));
}

// copy_float writes four bytes at an odd address and leaves the neighbours alone. Flag clear gives
// 00 00 80 3F at bytes 1-4. Flag set gives 3F 80 00 00 at bytes 3-6, overwriting the tail of the
// first write.
TEST(BaseFileByteOrder, CopyFloatAnyAlignment)
{
    ProbeFile file;
    uint8_t bytes[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    file.copy_float(bytes + 1, 1.0f);
    EXPECT_EQ((std::vector<uint8_t>{0xEE, 0x00, 0x00, 0x80, 0x3F, 0xEE, 0xEE}),
              std::vector<uint8_t>(bytes, bytes + 7));

    file.SetBigEndian(true);
    file.copy_float(bytes + 3, 1.0f);
    EXPECT_EQ((std::vector<uint8_t>{0xEE, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}),
              std::vector<uint8_t>(bytes, bytes + 7));
}

TEST_F(BaseFileTest, SmartSaveChoosesFormBySuffix)
{
    ProbeFile file;
    ASSERT_TRUE(file.SmartSave(tmp.file("out.XML")));
    EXPECT_EQ(1, file.decompile_calls);
    EXPECT_EQ(0, file.save_calls);
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(tmp.file("out.XML")));
    ASSERT_NE(nullptr, doc.RootElement());
    EXPECT_STREQ("Probe", doc.RootElement()->Value());

    ASSERT_TRUE(file.SmartSave(tmp.file("out.xml.bin")));
    EXPECT_EQ(1, file.decompile_calls);
    EXPECT_EQ(1, file.save_calls);
    EXPECT_EQ(string("BIN\0DATA", 8), tmp.read("out.xml.bin"));

    // build_path reaches both forms.
    ASSERT_TRUE(file.SmartSave(tmp.file("a/b/deep.xml"), true, true));
    // Neither a/b nor c/d exists beforehand, so each save succeeds only if its folders were built
    // first.
    ASSERT_TRUE(file.SmartSave(tmp.file("c/d/deep.bin"), true, true));
    EXPECT_TRUE(tmp.exists("a/b/deep.xml"));
    EXPECT_EQ(string("BIN\0DATA", 8), tmp.read("c/d/deep.bin"));
}

// A mixed-case .Xml file is parsed and handed to Compile together with the flag given to
// SmartLoad. A .bin file goes to Load with its raw bytes.
TEST_F(BaseFileTest, SmartLoadChoosesFormBySuffix)
{
    tmp.write("in.Xml", "<Root><Child/></Root>");
    tmp.write("in.bin", "payload");
    ProbeFile file;

    ASSERT_TRUE(file.SmartLoad(tmp.file("in.Xml"), true, true));
    EXPECT_EQ(1, file.compile_calls);
    EXPECT_TRUE(file.last_compile_flag);
    EXPECT_EQ("Root", file.compiled_root);
    EXPECT_EQ(0, file.load_calls);

    ASSERT_TRUE(file.SmartLoad(tmp.file("in.bin")));
    EXPECT_EQ(1, file.load_calls);
    EXPECT_EQ("payload", file.loaded);
}

// When Save returns nullptr there is nothing to write. SaveToFile fails without a message and
// without building the folder it was asked for.
TEST_F(BaseFileTest, SaveToFileWithoutBinaryFormIsSilent)
{
    ProbeFile file;
    file.has_binary_form = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.SaveToFile(tmp.file("sub/out.bin"), true, true));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(tmp.exists("sub"));

    // BaseFile itself has no binary form either.
    BaseFile plain;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plain.SaveToFile(tmp.file("plain.bin"), true, false));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(tmp.exists("plain.bin"));
}

// The missing folder is not built when build_path is false, so opening for writing fails with
// ENOENT, and the message ends with strerror's text.
TEST_F(BaseFileTest, SaveToFileReportsWriterFailure)
{
    ProbeFile file;
    const string path = tmp.file("missing/out.bin");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.SaveToFile(path, true, false));
    EXPECT_EQ("Cannot open for overwrite/create, the file \"" + path + "\"\nError given by the system: " +
                  strerror(ENOENT) + "\n",
              testing::internal::GetCapturedStderr());
}

// A ProbeFile without an XML form and a plain BaseFile must behave alike. Both fail with the
// message when errors are shown, and silently when they are not.
TEST_F(BaseFileTest, DecompileToFileWithoutXmlForm)
{
    const string path = tmp.file("sub/out.xml");
    for (bool use_base : {true, false}) {
        ProbeFile probe;
        probe.has_xml_form = false;
        BaseFile plain;
        // Both objects are run through a BaseFile reference, so the same virtual calls decide the
        // result.
        BaseFile &file = use_base ? plain : static_cast<BaseFile &>(probe);

        testing::internal::CaptureStderr();
        EXPECT_FALSE(file.DecompileToFile(path, true, true));
        EXPECT_EQ("Decompilation of file \"" + path + "\" failed.\n", testing::internal::GetCapturedStderr());
        EXPECT_FALSE(tmp.exists("sub"));

        testing::internal::CaptureStderr();
        EXPECT_FALSE(file.DecompileToFile(path, false, true));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
}

// The first path fails at the write because missing/ is not built. The second fails earlier, while
// building the path, because blocker is a regular file and cannot hold a folder.
TEST_F(BaseFileTest, DecompileToFileFailures)
{
    ProbeFile file;
    const string unreachable = tmp.file("missing/out.xml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.DecompileToFile(unreachable, true, false));
    EXPECT_EQ("Cannot create/write file \"" + unreachable + "\"\n", testing::internal::GetCapturedStderr());

    tmp.write("blocker", "x");
    const string blocked = tmp.file("blocker/sub/out.xml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.DecompileToFile(blocked, true, true));
    EXPECT_EQ("Cannot create path for file \"" + blocked + "\"\n", testing::internal::GetCapturedStderr());
}

// A missing file fails before Load is reached, and this message carries no trailing newline. An
// empty file still counts as loaded: Load runs once with size zero and overwrites the stale
// string.
TEST_F(BaseFileTest, LoadFromFile)
{
    ProbeFile file;
    const string missing = tmp.file("missing.bin");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.LoadFromFile(missing, true));
    EXPECT_EQ("Cannot open file \"" + missing + "\" for reading.\nError given by the system: " + strerror(ENOENT),
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, file.load_calls);

    tmp.write("empty.bin", "");
    file.loaded = "stale";
    EXPECT_TRUE(file.LoadFromFile(tmp.file("empty.bin"), true));
    EXPECT_EQ(1, file.load_calls);
    EXPECT_EQ("", file.loaded);

    // BaseFile's own Load refuses everything.
    BaseFile plain;
    EXPECT_FALSE(plain.LoadFromFile(tmp.file("empty.bin"), true));
}

// Three stages fail with different messages: opening, tinyxml parsing, and Compile itself. The
// parse message must start with the path and contain the row. With errors off, none of them
// prints.
TEST_F(BaseFileTest, CompileFromFileFailures)
{
    ProbeFile file;
    const string missing = tmp.file("missing.xml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.CompileFromFile(missing, true));
    EXPECT_EQ("Cannot open file \"" + missing + "\"\n", testing::internal::GetCapturedStderr());

    // Open is never closed, so tinyxml rejects the document and Compile is not called.
    tmp.write("broken.xml", "<Root>\n<Open>\n</Root>\n");
    const string broken = tmp.file("broken.xml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.CompileFromFile(broken, true));
    const string parse_message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, parse_message.find("Error parsing file \"" + broken + "\". This is what tinyxml has to say: "))
        << parse_message;
    EXPECT_NE(string::npos, parse_message.find(". Row=")) << parse_message;
    EXPECT_EQ(0, file.compile_calls);

    tmp.write("good.xml", "<Root/>");
    file.compile_result = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.CompileFromFile(tmp.file("good.xml"), true));
    EXPECT_EQ("Compilation of file \"" + tmp.file("good.xml") + "\" failed.\n", testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.CompileFromFile(missing, false));
    EXPECT_FALSE(file.CompileFromFile(broken, false));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// Only a regular file is read as XML: a folder has no length to size a buffer
// by, and a pipe without a writer would keep the open waiting.
TEST_F(BaseFileTest, CompileFromFileRefusesWhatIsNoRegularFile)
{
    // Each path is tried both through CompileFromFile and through SmartLoad, which sends .xml to
    // the same check. Every attempt must give the plain open-failure message; a hang on the FIFO
    // would mean it was opened.
    ASSERT_EQ(0, mkdir(tmp.file("folder.xml").c_str(), 0755));
    std::vector<string> paths = {tmp.file("folder.xml")};
#ifndef _WIN32
    ASSERT_EQ(0, mkfifo(tmp.file("pipe.xml").c_str(), 0644));
    paths.push_back(tmp.file("pipe.xml"));
#endif
    ProbeFile file;
    for (const string &path : paths) {
        for (bool smart : {false, true}) {
            testing::internal::CaptureStderr();
            EXPECT_FALSE(smart ? file.SmartLoad(path, true) : file.CompileFromFile(path, true)) << path;
            EXPECT_EQ("Cannot open file \"" + path + "\"\n", testing::internal::GetCapturedStderr());
        }
    }
    EXPECT_EQ(0, file.compile_calls);
}

} // namespace
