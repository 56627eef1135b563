// End-to-end tests of the console tool: the built binary runs on archives
// laid out by ArchiveBuilder, answers come through a pipe on standard input,
// and standard output, standard error, the exit status and the files are
// checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AppendOnlyFolder.h"
#include "ArchiveBuilder.h"
#include "BindMount.h"
#include "ChildRun.h"
#include "HeldFile.h"
#include "ProcessRunner.h"
#include "TestPlatform.h"
#include "ToolTexts.h"
#include "TempDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

using tool_texts::kMainMenu;
using tool_texts::kBack;
using tool_texts::kReimportPrompt;

const std::string kExe = VELMOR_RDB_EXE;

constexpr uint32_t kTypeG1m = 0x563BDEF1;
constexpr uint32_t kTypeG1t = 0xAFBEC60C;
constexpr uint32_t kTypeMtl = 0x5153729B;
constexpr uint32_t kTypeKts = 0x4F16D0EF;
constexpr uint32_t kTypeUnknown = 0x12345678;

// Exit status of a run that ends because its input ended (-1 as a process status).
constexpr int kEnded = test_platform::kExitStatusOfMinusOne;

const std::string kOpenFailure = "virtual bool FileStream::LoadFromFile(const string&, bool): Cannot open file ";

const std::string kExtractMenu = "Now select the desired extract option\n"
                                 "1) Extract all contents\n"
                                 "2) Extract contents by type\n"
                                 "3) Extract specific file\n";
const std::string kNamePrompt = "Specify the filename or the filename hash of the file to extract.\n";
const std::string kTypePrompt = "Specify the extension of the content you want to extract (.g1m, .g1t, etc): ";

struct RunResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in `cwd` with `args`, feeding `input` through a pipe and then
// closing it. file_size_limit > 0 caps the size of every file the tool writes
// (POSIX only: RLIMIT_FSIZE, which holds for root too, with SIGXFSZ left to its
// default action), so that a write can be made to fail.
RunResult RunTool(const std::string &cwd, const std::vector<std::string> &args, const std::string &input,
                  uint64_t file_size_limit = 0)
{
    ProcessResult run = RunProcessWithInput(kExe, cwd, args, input, file_size_limit, 60);
    if (run.timed_out)
        ADD_FAILURE() << "the tool did not end: it keeps waiting on its input";
    RunResult result;
    result.status = run.status;
    result.out = run.out;
    result.err = run.err;
    return result;
}

std::string Text(size_t size, const std::string &seed)
{
    std::string text;
    for (size_t i = 0; text.size() < size; i++)
        text += seed + " line " + std::to_string(i * 7919 % 1000) + "\n";
    text.resize(size);
    return text;
}

std::string ReadAll(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    std::string data;
    if (!f)
        return "<missing>";
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}

// The standard archive of these tests, in <dir>/arc/test.rdb:
// position 0: name table (0x100); 1: body.g1m raw; 2: face.g1t chunked over
// several chunks; 3: Hair.g1t raw in .bin3; 4: 0x40 .mtl chunked in .bin2_5,
// no name; 5: 0x50 .kts external; 6: 0x60 of a type not in the table.
struct StandardArchive
{
    std::string body = Text(3000, "body model");
    std::string face = Text(50000, "face texture");
    std::string hair = Text(700, "hair texture");
    std::string material = Text(20000, "material");
    std::string external = Text(400, "external kts");
    std::string untyped = Text(100, "untyped");

    ArchiveBuilder Builder() const
    {
        ArchiveBuilder b;
        b.AddNameTable(0x100, {{0x2f, "body"}, {0x30, "face"}, {0x31, "Hair"}});
        b.Add(0x2f, kTypeG1m, body);
        b.Add(0x30, kTypeG1t, face, true);
        b.Add(0x31, kTypeG1t, hair, false, 3);
        b.Add(0x40, kTypeMtl, material, true, 2, 5);
        b.AddExternal(0x50, kTypeKts, external);
        b.Add(0x60, kTypeUnknown, untyped);
        return b;
    }
};

const std::string kLoaded7 = "Loading rdb file... done (rdb has 7 files)\n";

class E2eTest : public ::testing::Test
{
protected:
    TempDir dir;
    StandardArchive archive;
    std::string rdb_rel = "arc/test.rdb";

    void SetUp() override { archive.Builder().Write(dir.file("arc"), "test.rdb"); }

    RunResult Run(const std::string &input, uint64_t file_size_limit = 0)
    {
        return RunTool(dir.path(), {rdb_rel}, input, file_size_limit);
    }

    std::string Read(const std::string &rel) const { return ReadAll(dir.file(rel)); }

    // The standard archive with `fillers` more entries, written over the one
    // SetUp made; returns the new index's bytes.
    std::string WriteWithFillers(uint32_t fillers)
    {
        ArchiveBuilder big = archive.Builder();
        for (uint32_t id = 0x1000; id < 0x1000 + fillers; id++)
            big.Add(id, kTypeG1m, "filler");
        big.Write(dir.file("arc"), "test.rdb");
        return Read("arc/test.rdb");
    }

    // The names in the archive's folder, sorted (Wine's own ReplaceFile leftovers left out).
    std::vector<std::string> ArchiveFolderNames() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir.file("arc"))) {
            if (!IsWineReplaceFileLeftover(e.path().filename().string()))
                names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static void ExpectErrorsEndWith(const RunResult &r, const std::string &tail)
    {
        ASSERT_GE(r.err.size(), tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    }

    // Every file of the archive as it lies on disk: index, containers, external files.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(dir.file("arc")))
            if (e.is_regular_file())
                files[e.path().generic_string()] = ReadAll(e.path().string());
        return files;
    }
};

// ---------------------------------------------------------------- start-up

TEST(VelmorRdbStartup, UsageErrorNamesTheProgramAndWaitsForOneCharacter)
{
    TempDir dir;
    const std::string usage = "Bad usage. Usage: " + kExe + " file\n";
    struct Case
    {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {{{}, "\n"}, {{"a.rdb", "b.rdb"}, "\n"}, {{}, ""}};
    for (const Case &c : cases) {
        RunResult r = RunTool(dir.path(), c.args, c.input);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "Press enter to exit.");
        EXPECT_EQ(r.status, kEnded);
    }
}

TEST(VelmorRdbStartup, FailedLoadsReportTheCauseThenLoadFailed)
{
    TempDir dir;
    dir.write("bad.rdb", std::string("not an index at all, but long enough to be read"));
    ArchiveBuilder missing_bin;
    missing_bin.Add(1, kTypeG1m, "data", false, 3);
    missing_bin.Write(dir.file("nobin"), "x.rdb");
    fs::remove(dir.file("nobin/x.rdb.bin3"));

    const std::string no_such = "\" for reading.\nError given by the system: No such file or directory";
    struct Case
    {
        std::string arg;
        std::string err;
    } cases[] = {
        {"missing.rdb", "Cannot open file \"missing.rdb" + no_such + "Load failed.\n"},
        // The path is normalised before anything quotes it.
        {"sub\\\\dir//missing.rdb", "Cannot open file \"sub/dir/missing.rdb" + no_such + "Load failed.\n"},
        {"", "Cannot open file \"" + no_such + "Load failed.\n"},
        {"bad.rdb", "Invalid RDB file.\nLoad failed.\n"},
        {"nobin/x.rdb", kOpenFailure + "\"nobin/x.rdb.bin3\"\nLoad failed.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        // What was typed while loading is discarded: the first line does not end the final wait.
        RunResult r = RunTool(dir.path(), {c.arg}, "typed while loading\n");
        EXPECT_EQ(r.out, "Loading rdb file... Press enter to exit.");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, kEnded);
    }
}

TEST(VelmorRdbStartup, LoadsFromANormalisedPathAndAnEmptyIndex)
{
    TempDir dir;
    StandardArchive archive;
    archive.Builder().Write(dir.file("arc"), "test.rdb");
    ArchiveBuilder().Write(dir.file("arc"), "empty.rdb");

    RunResult r = RunTool(dir.path(), {"arc\\\\\\test.rdb"}, "1\n3\nbody\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + kNamePrompt + "File succesfully extracted.\n" + kBack);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadAll(dir.file("arc/body.g1m")), archive.body);

    r = RunTool(dir.path(), {"arc/empty.rdb"}, "1\n1\n");
    EXPECT_EQ(r.out, "Loading rdb file... done (rdb has 0 files)\n" + kMainMenu + kExtractMenu +
                         "All files extracted.\n" + kBack);
    EXPECT_EQ(r.status, kEnded);
}

// ------------------------------------------------------------ main menu and end of input

struct InputCase
{
    const char *name;
    std::string input;
    std::string out_after_load;
    std::string err;
};

// Test logs name the scenario instead of dumping its bytes.
void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << c.name;
}

class MainMenuInput : public E2eTest, public ::testing::WithParamInterface<InputCase>
{
};

TEST_P(MainMenuInput, SkipsDiscardsAndEndsAtTheEndOfInput)
{
    const InputCase &c = GetParam();
    auto before = Snapshot();
    RunResult r = Run(c.input);
    EXPECT_EQ(r.out, kLoaded7 + c.out_after_load);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, kEnded);
    // Ending early never writes the index or a container (.bin_9 may appear, empty).
    auto after = Snapshot();
    for (const auto &f : before)
        EXPECT_EQ(after[f.first], f.second) << f.first;
    if (after.count(dir.file("arc/test.rdb.bin_9"))) {
        EXPECT_EQ(after[dir.file("arc/test.rdb.bin_9")], "");
    }
}

const std::string kNameFound = kNamePrompt + "File succesfully extracted.\n" + kBack;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MainMenuInput,
    ::testing::Values(
        InputCase{"NothingTyped", "", kMainMenu, ""},
        InputCase{"OnlyJunkAtTheMainMenu", "x\n3\n9 \n", kMainMenu, ""},
        InputCase{"EndInExtractMenu", "1\n", kMainMenu + kExtractMenu, ""},
        InputCase{"EndAtNamePrompt", "1\n3\n", kMainMenu + kExtractMenu + kNamePrompt, ""},
        InputCase{"EndAtTypePrompt", "1\n2\n", kMainMenu + kExtractMenu + kTypePrompt, ""},
        InputCase{"EndAtReimportPrompt", "2\n", kMainMenu + kReimportPrompt, ""},
        InputCase{"EndAtTheWaitAfterASubMenu", "1\n3\nnobody\n",
                  kMainMenu + kExtractMenu + kNamePrompt + kBack, "Failed to find a file with that filename.\n"},
        // Junk before the digit is skipped; what follows the digit on its line is discarded.
        InputCase{"JunkSkippedAndRestOfLineDiscarded", "x\n3\n1 2\n3 1\nbody\n",
                  kMainMenu + kExtractMenu + kNameFound, ""},
        // After a sub-menu the first character ends the wait; the rest feeds the next main menu.
        InputCase{"WaitTakesOneCharacter", "1\n3\nbody\nab1\n3\nface\n",
                  kMainMenu + kExtractMenu + kNameFound + kMainMenu + kExtractMenu + kNameFound, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ extract menu

struct ExtractCase
{
    const char *name;
    std::string input;          // after the main menu's "1\n"
    std::string out_after_menu; // after the extract menu
    std::string err;
    std::map<std::string, std::string> files; // relative path -> content ("*" = any)
    std::vector<std::string> absent;
};

// Test logs name the scenario instead of dumping its bytes.
void PrintTo(const ExtractCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExtractMenu : public E2eTest, public ::testing::WithParamInterface<ExtractCase>
{
protected:
    std::string Expected(const std::string &key) const
    {
        if (key == "body") return archive.body;
        if (key == "face") return archive.face;
        if (key == "hair") return archive.hair;
        if (key == "material") return archive.material;
        if (key == "external") return archive.external;
        if (key == "untyped") return archive.untyped;
        return key;
    }
};

TEST_P(ExtractMenu, Scenario)
{
    const ExtractCase &c = GetParam();
    RunResult r = Run("1\n" + c.input);
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + c.out_after_menu + kBack);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, kEnded);
    // Whatever the option, the bulk folder is made.
    EXPECT_TRUE(fs::is_directory(dir.file("arc/test")));
    for (const auto &f : c.files) {
        SCOPED_TRACE(f.first);
        if (f.second == "*")
            EXPECT_TRUE(fs::is_regular_file(dir.file(f.first)));
        else
            EXPECT_EQ(Read(f.first), Expected(f.second));
    }
    for (const auto &a : c.absent)
        EXPECT_FALSE(fs::exists(dir.file(a))) << a;
}

std::string Progress(size_t total)
{
    std::string s;
    for (size_t i = 1; i <= total; i++)
        s += "Extracting " + std::to_string(i) + "/" + std::to_string(total) + "\n";
    return s;
}

const std::map<std::string, std::string> kAllFiles = {
    {"arc/test/0x00000100.name", "*"},  {"arc/test/body.g1m", "body"},
    {"arc/test/face.g1t", "face"},      {"arc/test/Hair.g1t", "hair"},
    {"arc/test/0x00000040.mtl", "material"}, {"arc/test/0x00000050.kts", "external"},
    {"arc/test/0x00000060", "untyped"}};

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ExtractMenu,
    ::testing::Values(
        ExtractCase{"All", "1\n", Progress(7) + "All files extracted.\n", "", kAllFiles, {}},
        ExtractCase{"ByType", "2\ng1t\n", kTypePrompt + "Extracting...\n2 files extracted.\n", "",
                    {{"arc/test/face.g1t", "face"}, {"arc/test/Hair.g1t", "hair"}},
                    {"arc/test/body.g1m", "arc/test/0x00000100.name"}},
        ExtractCase{"ByTypeWithDotCaseAndBlanks", "2\n .G1T \n", kTypePrompt + "Extracting...\n2 files extracted.\n",
                    "", {{"arc/test/face.g1t", "face"}}, {}},
        ExtractCase{"ByTypeNoneOfThatType", "2\ng1a\n", kTypePrompt + "Extracting...\n0 files extracted.\n", "",
                    {}, {"arc/test/body.g1m"}},
        ExtractCase{"EmptyType", "2\n\n", kTypePrompt, "Error: no type was specified.\n", {}, {}},
        ExtractCase{"BadType", "2\nabc\n", kTypePrompt, "\"abc\" is not a valid Velmor file type.\n", {}, {}},
        ExtractCase{"BlankType", "2\n   \n", kTypePrompt, "\"   \" is not a valid Velmor file type.\n", {}, {}},
        ExtractCase{"ByNameWithExtension", "3\nBody.G1M\n", kNamePrompt + "File succesfully extracted.\n", "",
                    {{"arc/body.g1m", "body"}}, {"arc/test/body.g1m"}},
        ExtractCase{"ByNameTrimmed", "3\n \tHAIR  \n", kNamePrompt + "File succesfully extracted.\n", "",
                    {{"arc/Hair.g1t", "hair"}}, {}},
        ExtractCase{"ByHexId", "3\n0X2F\n", kNamePrompt + "File succesfully extracted.\n", "",
                    {{"arc/body.g1m", "body"}}, {}},
        ExtractCase{"ByHexIdWithZerosAndExtension", "3\n0x0030.whatever\n",
                    kNamePrompt + "File succesfully extracted.\n", "", {{"arc/face.g1t", "face"}}, {}},
        ExtractCase{"ByHexIdOfAnUnnamedChunkedEntry", "3\n0x00000040.mtl\n",
                    kNamePrompt + "File succesfully extracted.\n", "", {{"arc/0x00000040.mtl", "material"}}, {}},
        ExtractCase{"ByHexIdExternal", "3\n0x50\n", kNamePrompt + "File succesfully extracted.\n", "",
                    {{"arc/0x00000050.kts", "external"}}, {}},
        ExtractCase{"HexIdNotFound", "3\n0x99\n", kNamePrompt,
                    "Failed to find a file with filename hash of 0x00000099\n", {}, {}},
        // More than 8 digits is no file id: looked up as a name.
        ExtractCase{"NineHexDigitsIsAName", "3\n0x00000002f\n", kNamePrompt,
                    "Failed to find a file with that filename.\n", {}, {"arc/body.g1m"}},
        ExtractCase{"BadHexDigitIsAName", "3\n0x2g\n", kNamePrompt, "Failed to find a file with that filename.\n",
                    {}, {}},
        ExtractCase{"NameNotFound", "3\nbody.g1t\n", kNamePrompt, "Failed to find a file with that filename.\n",
                    {}, {}},
        ExtractCase{"DigitAfterTheChoiceIsDiscarded", "3 1\nface\n", kNamePrompt + "File succesfully extracted.\n",
                    "", {{"arc/face.g1t", "face"}}, {}},
        ExtractCase{"LongNameRefused", "3\n" + std::string(5000, 'b') + "\n", kNamePrompt,
                    "The typed line is too long (more than 1023 characters) and was ignored.\n", {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2eTest, BulkExtractionSkipsAnEntryThatCannotBeExtracted)
{
    fs::remove(dir.file("arc/data/0x00000050.file"));
    RunResult r = Run("1\n1\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + Progress(7) + "All files extracted.\n" + kBack);
    EXPECT_EQ(r.err, kOpenFailure + "\"arc/data/0x00000050.file\"\n(Skipped entry 5\n");
    EXPECT_EQ(Read("arc/test/0x00000060"), archive.untyped);

    r = Run("1\n3\n0x50\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + kNamePrompt + kBack);
    EXPECT_EQ(r.err, kOpenFailure + "\"arc/data/0x00000050.file\"\nFailed to extract file.\n");
}

// ------------------------------------------------------------ reimport menu

std::string ReimportOut(const std::vector<std::string> &paths, const std::string &result)
{
    std::string s = kMainMenu + kReimportPrompt;
    for (const std::string &p : paths)
        s += "Reimporting " + p + "...\n";
    return kLoaded7 + s + result + kBack;
}

TEST_F(E2eTest, ReimportOneFileByNameThenExtractItInASecondRun)
{
    const std::string new_body = Text(1234, "new body");
    dir.write("in/body.g1m", new_body);
    auto before = Snapshot();

    RunResult r = Run("2\n  in/body.g1m \n");
    EXPECT_EQ(r.out, ReimportOut({"in/body.g1m"}, "File succesfully reimported.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, kEnded);

    auto after = Snapshot();
    // Only the index changed and the .bin_9 appeared; no other container was written.
    EXPECT_NE(after[dir.file("arc/test.rdb")], before[dir.file("arc/test.rdb")]);
    ASSERT_EQ(after.count(dir.file("arc/test.rdb.bin_9")), 1u);
    for (const auto &f : before) {
        if (f.first != dir.file("arc/test.rdb")) {
            EXPECT_EQ(after[f.first], f.second) << f.first;
        }
    }

    r = Run("1\n1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/test/body.g1m"), new_body);
    EXPECT_EQ(Read("arc/test/face.g1t"), archive.face);
}

// Under a limit of open files too low for the batch, a reimport is refused with
// the system's own reason, never as if another program had changed the
// archive; what is on disk is the old archive or the new one, whole.
TEST_F(E2eTest, AReimportUnderALowLimitOfOpenFilesSaysWhatFailed)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
    const std::string new_body = Text(1234, "new body");
    dir.write("in/body.g1m", new_body);
    bool check_refused = false;
    for (uint64_t limit = 4; limit <= 24; limit++) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " open files");
        ChildSetup setup;
        setup.open_files_limit = limit;
        ChildResult child = RunInChild(
            [&] {
                ProcessResult run = RunProcessWithInput(kExe, dir.path(), {rdb_rel}, "2\nin/body.g1m\n");
                return run.err;
            },
            setup);
        ASSERT_TRUE(child.ran) << child.why_not;
        EXPECT_EQ(child.report.find("changed by another program"), std::string::npos) << child.report;
        if (child.report.find("to check it against what was loaded") != std::string::npos) {
            check_refused = true;
            EXPECT_NE(child.report.find("Error given by the system: " + std::string(strerror(EMFILE))),
                      std::string::npos)
                << child.report;
        }
        RunResult r = Run("1\n3\nbody\n");
        EXPECT_EQ(r.err, "");
        const std::string body = Read("arc/body.g1m");
        EXPECT_TRUE(body == archive.body || body == new_body) << body.substr(0, 40);
    }
    EXPECT_TRUE(check_refused) << "no limit stopped the batch at its check of the index";
}

TEST_F(E2eTest, ReimportByTypedIdIntoAChunkedEntry)
{
    const std::string new_face = Text(70000, "new face, three chunks");
    dir.write("in/0x30.anything", new_face);

    RunResult r = Run("2\nin/0x30.anything\n");
    EXPECT_EQ(r.out, ReimportOut({"in/0x30.anything"}, "File succesfully reimported.\n"));
    EXPECT_EQ(r.err, "");

    r = Run("1\n3\nface.g1t\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/face.g1t"), new_face);
}

TEST_F(E2eTest, ReimportAFolderMatchesEachFileAndSkipsTheRest)
{
    const std::string new_body = Text(500, "folder body");
    const std::string new_hair = Text(900, "folder hair");
    dir.write("in/body.g1m", new_body);
    dir.write("in/0x31.g1t", new_hair);
    dir.write("in/unknown.g1m", "x");
    dir.write("in/0x99.g1t", "x");
    dir.write("in/0x00000050.kts", "x");
    dir.write("in/sub/face.g1t", "never looked at");

    // The walk lists a folder's entries sorted by name.
    RunResult r = Run("2\nin\n");
    EXPECT_EQ(r.out, ReimportOut({"in/0x00000050.kts", "in/0x31.g1t", "in/0x99.g1t", "in/body.g1m",
                                  "in/unknown.g1m"},
                                 "2 files were reimported.\n"));
    EXPECT_EQ(r.err, "Fixme: currently cannot process external files for reimport.\n"
                     "Failed to reimport this file\n"
                     "(Skipping this file) Failed to find a file with filename hash of 0x00000099\n"
                     "(Skipping this file) Failed to find a file with filename of \"unknown.g1m\"\n");

    r = Run("1\n1\n");
    EXPECT_EQ(Read("arc/test/body.g1m"), new_body);
    EXPECT_EQ(Read("arc/test/Hair.g1t"), new_hair);
    EXPECT_EQ(Read("arc/test/face.g1t"), archive.face);
    EXPECT_EQ(Read("arc/test/0x00000050.kts"), archive.external);
}

TEST_F(E2eTest, TheWriteContainerIsCreatedOnceAndOnlyGrows)
{
    dir.write("in/body.g1m", Text(100, "first"));
    dir.write("in2/body.g1m", Text(200, "second"));

    // Two reimports in one run: the second opening goes straight to the prompt.
    RunResult r = Run("2\nin/body.g1m\n\n2\nin2/body.g1m\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kReimportPrompt + "Reimporting in/body.g1m...\n" +
                         "File succesfully reimported.\n" + kBack + kMainMenu + kReimportPrompt +
                         "Reimporting in2/body.g1m...\nFile succesfully reimported.\n" + kBack);
    const std::string bin9 = Read("arc/test.rdb.bin_9");
    // Two 16-byte aligned records of 48 header bytes each.
    EXPECT_EQ(bin9.size(), 48 + 100 + 12 + 48 + 200u);

    // A later run appends after what the earlier one wrote.
    dir.write("in3/body.g1m", Text(50, "third"));
    r = Run("2\nin3/body.g1m\n");
    EXPECT_EQ(r.err, "");
    const std::string grown = Read("arc/test.rdb.bin_9");
    EXPECT_EQ(grown.substr(0, bin9.size()), bin9);
    EXPECT_GT(grown.size(), bin9.size());

    r = Run("1\n3\nbody\n");
    EXPECT_EQ(Read("arc/body.g1m"), Text(50, "third"));
}

struct ReimportFailureCase
{
    const char *name;
    std::string typed;
    std::string out_after_prompt;
    std::string err;
};

// Test logs name the scenario instead of dumping its bytes.
void PrintTo(const ReimportFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReimportFailure : public E2eTest, public ::testing::WithParamInterface<ReimportFailureCase>
{
};

TEST_P(ReimportFailure, LeavesTheIndexUntouched)
{
    const ReimportFailureCase &c = GetParam();
    dir.write("in/body.g1m", "new body");
    dir.write("in/nothing.g1m", "no entry");
    dir.write("one/nothing.g1m", "no entry");
    fs::create_directories(dir.file("empty"));
    const std::string index = Read("arc/test.rdb");

    RunResult r = Run("2\n" + c.typed + "\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kReimportPrompt + c.out_after_prompt + kBack);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, kEnded);
    EXPECT_EQ(Read("arc/test.rdb"), index);
    EXPECT_EQ(Read("arc/test.rdb.bin_9"), ""); // created empty, nothing appended
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ReimportFailure,
    ::testing::Values(
        ReimportFailureCase{"Missing", "nope.g1m", "", "Specified file doesn't exist or some error happened.\n"},
        ReimportFailureCase{"QuotedPathKeepsItsQuotes", "\"in/body.g1m\"", "",
                            "Specified file doesn't exist or some error happened.\n"},
        ReimportFailureCase{"EmptyFolder", "empty", "", "That directory is empty. No files to reimport.\n"},
        ReimportFailureCase{"NoSuchEntry", "in/nothing.g1m", "Reimporting in/nothing.g1m...\nFile wasn't reimported.\n",
                            "(Skipping this file) Failed to find a file with filename of \"nothing.g1m\"\n"},
        // A folder of one file reads like a single file.
        ReimportFailureCase{"FolderOfOneUnmatchedFile", "one/",
                            "Reimporting one/nothing.g1m...\nFile wasn't reimported.\n",
                            "(Skipping this file) Failed to find a file with filename of \"nothing.g1m\"\n"},
        // Refused whole: never cut into a shorter path that might exist.
        ReimportFailureCase{"LongPathRefused", "in/body.g1m" + std::string(300, ' ') + "x", "",
                            "The typed path is too long (more than 259 characters) and was ignored.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2eTest, ReimportOfAnExternalEntryIsRefused)
{
    dir.write("in/0x50.kts", "x");
    const std::string index = Read("arc/test.rdb");
    RunResult r = Run("2\nin/0x50.kts\n");
    EXPECT_EQ(r.out, ReimportOut({"in/0x50.kts"}, "File wasn't reimported.\n"));
    EXPECT_EQ(r.err, "Fixme: currently cannot process external files for reimport.\nFailed to reimport this file\n");
    EXPECT_EQ(Read("arc/test.rdb"), index);
}

TEST_F(E2eTest, AFileThatCannotBeOpenedIsSkippedAndTheBatchGoesOn)
{
    SKIP_ON_WINDOWS("a dangling symbolic link stands for a listed file that cannot be opened");
    fs::create_directories(dir.file("in"));
    fs::create_symlink("nowhere", dir.file("in/body.g1m")); // listed, but cannot be opened
    dir.write("in/face.g1t", "new face");
    RunResult r = Run("2\nin\n");
    EXPECT_EQ(r.out, ReimportOut({"in/body.g1m", "in/face.g1t"}, "1 files were reimported.\n"));
    // The skip message ends without a newline.
    EXPECT_EQ(r.err, kOpenFailure + "\"in/body.g1m\"\n(Skipping this file) Failed to open this file: \"in/body.g1m\"");
    r = Run("1\n3\nface\n");
    EXPECT_EQ(Read("arc/face.g1t"), "new face");
}

TEST_F(E2eTest, AWriteContainerThatCannotBeCreatedIsRetriedAtTheNextOpening)
{
    fs::create_directories(dir.file("arc/test.rdb.bin_9")); // a folder where the file should be
    const std::string index = Read("arc/test.rdb");
    RunResult r = Run("2\n\n2\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kBack + kMainMenu + kBack);
    const std::string failure =
        "Failed to create file \"arc/test.rdb.bin_9\" You may not have write permissions on this directory.\n";
    size_t first = r.err.find(failure);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(failure, first + failure.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - failure.size()), failure);
    EXPECT_EQ(Read("arc/test.rdb"), index);
}

TEST_F(E2eTest, AFailedIndexWriteLeavesTheOldIndexIntactAndLoadable)
{
    if (!FileSizeLimitSupported())
        GTEST_SKIP() << "POSIX only: a cap on the size of written files (RLIMIT_FSIZE) makes the write fail";
    // An index large enough to pass the file size limit given to the run
    // below, while the record appended to .bin_9 stays under it.
    const std::string index = WriteWithFillers(100);
    ASSERT_GT(index.size(), 4096u);
    dir.write("in/body.g1m", "replacement body");

    RunResult r = Run("2\nin/body.g1m\n", 2048);
    EXPECT_EQ(r.status, kEnded); // the write past the cap failed; no signal ended the tool
    EXPECT_EQ(r.out, "Loading rdb file... done (rdb has 107 files)\n" + kMainMenu + kReimportPrompt +
                         "Reimporting in/body.g1m...\n" + kBack);
    ExpectErrorsEndWith(r, "Failed to resave .rdb\n");
    EXPECT_EQ(Read("arc/test.rdb"), index);
    // No temporary file is left beside the index.
    EXPECT_EQ(ArchiveFolderNames(), (std::vector<std::string>{"data", "test.rdb", "test.rdb.bin", "test.rdb.bin2_5",
                                                              "test.rdb.bin3", "test.rdb.bin_9"}));

    // The old index still loads and gives the old data.
    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.out, "Loading rdb file... done (rdb has 107 files)\n" + kMainMenu + kExtractMenu + kNameFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), archive.body);
}

// The index cannot be replaced by a rename (on Windows: it is held open without
// sharing writes; on Linux: it is mounted over itself, so the rename fails with
// EBUSY). On Windows the rewrite fails and leaves the old index; on Linux the
// index itself is still writable and is rewritten in place.
TEST_F(E2eTest, ARefusedIndexReplacementLeavesTheOldIndexIntactAndLoadable)
{
    const std::string index = Read("arc/test.rdb");
    const std::string new_body = "replacement body";
    dir.write("in/body.g1m", new_body);
    const std::vector<std::string> archive_files = {"data", "test.rdb", "test.rdb.bin", "test.rdb.bin2_5",
                                                    "test.rdb.bin3", "test.rdb.bin_9"};

    if (!test_platform::kWindows) {
        BindMount mount(dir.file("arc/test.rdb"));
        if (!mount.mounted())
            GTEST_SKIP() << mount.why_not();
        RunResult r = Run("2\nin/body.g1m\n");
        EXPECT_EQ(r.out, ReimportOut({"in/body.g1m"}, "File succesfully reimported.\n"));
        EXPECT_EQ(r.err, "");
        EXPECT_NE(Read("arc/test.rdb"), index);
        EXPECT_EQ(ArchiveFolderNames(), archive_files);
        r = Run("1\n3\nbody\n");
        EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + kNameFound);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Read("arc/body.g1m"), new_body);
        return;
    }

    HeldFile hold(dir.file("arc/test.rdb"));
    ASSERT_TRUE(hold.held());
    RunResult r = Run("2\nin/body.g1m\n");
    hold.Release();
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kReimportPrompt + "Reimporting in/body.g1m...\n" + kBack);
    ExpectErrorsEndWith(r, "Failed to resave .rdb\n");
    EXPECT_EQ(Read("arc/test.rdb"), index);
    // No temporary file is left beside the index.
    EXPECT_EQ(ArchiveFolderNames(), archive_files);

    // Once the index is free again it loads and gives the old data.
    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + kNameFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), archive.body);
}

// ------------------------------------------------------------ index rewrites in every set-up

// Mod managers deploy game files as hard links: the index is rewritten in place
// so every link sees the new content, and a rewrite that fails (here: writes
// capped at half the index's size) leaves it byte for byte as it was.
TEST_F(E2eTest, AFailedRewriteOfAHardLinkedIndexLeavesItIntactAndLoadable)
{
    if (!FileSizeLimitSupported())
        GTEST_SKIP() << "POSIX only: a cap on the size of written files (RLIMIT_FSIZE) makes the write fail";
    const std::string index = WriteWithFillers(53);
    fs::create_hard_link(dir.file("arc/test.rdb"), dir.file("linked.rdb"));
    dir.write("in/body.g1m", "replacement body");
    const std::string loaded60 = "Loading rdb file... done (rdb has 60 files)\n";

    RunResult r = Run("2\nin/body.g1m\n", index.size() / 2);
    EXPECT_EQ(r.status, kEnded);
    EXPECT_EQ(r.out, loaded60 + kMainMenu + kReimportPrompt + "Reimporting in/body.g1m...\n" + kBack);
    ExpectErrorsEndWith(r, "Failed to resave .rdb\n");
    EXPECT_EQ(Read("arc/test.rdb"), index);
    EXPECT_EQ(Read("linked.rdb"), index);
    EXPECT_EQ(ArchiveFolderNames(), (std::vector<std::string>{"data", "test.rdb", "test.rdb.bin", "test.rdb.bin2_5",
                                                              "test.rdb.bin3", "test.rdb.bin_9"}));

    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.out, loaded60 + kMainMenu + kExtractMenu + kNameFound);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), archive.body);
}

TEST_F(E2eTest, AReimportIntoAHardLinkedIndexReachesEveryLink)
{
    const std::string index = Read("arc/test.rdb");
    fs::create_hard_link(dir.file("arc/test.rdb"), dir.file("linked.rdb"));
    const std::string new_body = Text(800, "linked body");
    dir.write("in/body.g1m", new_body);

    RunResult r = Run("2\nin/body.g1m\n");
    EXPECT_EQ(r.out, ReimportOut({"in/body.g1m"}, "File succesfully reimported.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(Read("arc/test.rdb"), index);
    EXPECT_EQ(Read("linked.rdb"), Read("arc/test.rdb"));
    if (!test_platform::kWindows) { // the Windows runtime's count of links is always 1
        EXPECT_EQ(fs::hard_link_count(dir.file("arc/test.rdb")), 2u);
    }

    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), new_body);
}

// Users start the tool in the archive's folder with the bare index name.
TEST_F(E2eTest, AReimportWithABareIndexNameInTheArchiveFolder)
{
    const std::string new_body = Text(600, "bare name body");
    dir.write("arc/new/body.g1m", new_body);
    RunResult r = RunTool(dir.file("arc"), {"test.rdb"}, "2\nnew/body.g1m\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kReimportPrompt + "Reimporting new/body.g1m...\n" +
                         "File succesfully reimported.\n" + kBack);
    EXPECT_EQ(r.err, "");

    r = RunTool(dir.file("arc"), {"test.rdb"}, "1\n3\nbody\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), new_body);
}

// ------------------------------------------------------------ reimport: input kinds and durable order

// A FIFO at path; the tests that make one are skipped on Windows.
bool MakeFifo(const std::string &path)
{
#ifdef _WIN32
    (void)path;
    return false;
#else
    return mkfifo(path.c_str(), 0600) == 0;
#endif
}

// The message for an entry of a reimport folder that is not a regular file.
std::string NotARegularFile(const std::string &path)
{
    return "(Skipping this file) Not a regular file: \"" + path + "\"\n";
}

TEST_F(E2eTest, AReimportFolderGivesOnlyRegularFilesAndLinksToThem)
{
    SKIP_ON_WINDOWS("a FIFO and a link to /dev/zero stand for inputs that are no regular files");
    const std::string new_hair = Text(900, "regular hair");
    const std::string new_material = Text(3000, "linked material");
    dir.write("in/Hair.g1t", new_hair);
    dir.write("elsewhere/material", new_material);
    fs::create_symlink("../elsewhere/material", dir.file("in/0x40.mtl"));
    // A FIFO would block the open; /dev/zero would read as an empty file.
    ASSERT_TRUE(MakeFifo(dir.file("in/body.g1m"))) << strerror(errno);
    fs::create_symlink("/dev/zero", dir.file("in/face.g1t"));

    RunResult r = Run("2\nin\n");
    EXPECT_EQ(r.out, ReimportOut({"in/0x40.mtl", "in/Hair.g1t", "in/body.g1m", "in/face.g1t"},
                                 "2 files were reimported.\n"));
    EXPECT_EQ(r.err, NotARegularFile("in/body.g1m") + NotARegularFile("in/face.g1t"));
    EXPECT_EQ(r.status, kEnded);

    r = Run("1\n1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/test/Hair.g1t"), new_hair);
    EXPECT_EQ(Read("arc/test/0x00000040.mtl"), new_material);
    EXPECT_EQ(Read("arc/test/body.g1m"), archive.body);
    EXPECT_EQ(Read("arc/test/face.g1t"), archive.face);
}

TEST_F(E2eTest, ATypedPathThatIsNoRegularFileIsRefused)
{
    SKIP_ON_WINDOWS("a FIFO and a link to /dev/zero stand for inputs that are no regular files");
    ASSERT_TRUE(MakeFifo(dir.file("body.g1m"))) << strerror(errno);
    fs::create_symlink("/dev/zero", dir.file("face.g1t"));
    const std::string index = Read("arc/test.rdb");
    for (const std::string typed : {"body.g1m", "face.g1t"}) {
        SCOPED_TRACE(typed);
        RunResult r = Run("2\n" + typed + "\n");
        EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kReimportPrompt + kBack);
        EXPECT_EQ(r.err, "Specified file doesn't exist or some error happened.\n");
        EXPECT_EQ(Read("arc/test.rdb"), index);
        EXPECT_EQ(Read("arc/test.rdb.bin_9"), "");
    }
}

TEST_F(E2eTest, AWriteContainerThatCannotReachTheDiskKeepsTheOldIndex)
{
    SKIP_ON_WINDOWS("/dev/null takes every write but cannot be flushed to disk");
    fs::create_symlink("/dev/null", dir.file("arc/test.rdb.bin_9"));
    dir.write("in/body.g1m", "replacement body");
    dir.write("in/face.g1t", "replacement face");
    const std::string index = Read("arc/test.rdb");

    // Both records are written; the one flush after the batch fails, and the
    // index, which would point at them, is left as it was.
    RunResult r = Run("2\nin\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kReimportPrompt + "Reimporting in/body.g1m...\n" +
                         "Reimporting in/face.g1t...\n" + kBack);
    EXPECT_EQ(r.err, "Failed to write the .bin to disk, so the .rdb was not rewritten.\n"
                     "Failed to resave .rdb\n");
    EXPECT_EQ(Read("arc/test.rdb"), index);

    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), archive.body);
}

// ------------------------------------------------------- planted links

// Links left in the bulk folder by whatever filled it before: "Extract all"
// writes nothing through them, says so, and extracts every other entry.
TEST(VelmorRdbExtractLinks, ExtractAllNeverWritesThroughAPlantedLink)
{
    SKIP_ON_WINDOWS("symbolic links (a privilege on Windows)");
    TempDir dir;
    ArchiveBuilder b;
    b.AddNameTable(0x100, {{0x2f, "Body"}, {0x30, "lnk/victim2"}, {0x31, "fine"}, {0x32, "sub/inner"}});
    b.Add(0x2f, kTypeG1m, "body data");
    b.Add(0x30, kTypeUnknown, "second victim's data");
    b.Add(0x31, kTypeG1m, "fine data");
    b.Add(0x32, kTypeG1m, "inner data", true);
    b.Write(dir.file("arc"), "test.rdb");
    dir.write("outside/victim", "victim");
    dir.write("outside/victim2", "victim2");
    fs::create_directories(dir.file("arc/test"));
    fs::create_symlink("../../outside/victim", dir.file("arc/test/Body.g1m"));
    fs::create_directory_symlink("../../outside", dir.file("arc/test/lnk"));

    RunResult r = RunTool(dir.path(), {"arc/test.rdb"}, "1\n1\n");
    EXPECT_EQ(r.out, "Loading rdb file... done (rdb has 5 files)\n" + kMainMenu + kExtractMenu + Progress(5) +
                         "All files extracted.\n" + kBack);
    EXPECT_EQ(r.err, "Refusing to write \"arc/test/Body.g1m\": \"arc/test/Body.g1m\" is a symbolic link.\n"
                     "(Skipped entry 1\n"
                     "Refusing to write \"arc/test/lnk/victim2\": \"arc/test/lnk\" is a symbolic link.\n"
                     "(Skipped entry 2\n");
    EXPECT_EQ(r.status, kEnded);
    EXPECT_EQ(ReadAll(dir.file("outside/victim")), "victim");
    EXPECT_EQ(ReadAll(dir.file("outside/victim2")), "victim2");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("outside")), fs::directory_iterator()), 2);
    EXPECT_EQ(ReadAll(dir.file("arc/test/fine.g1m")), "fine data");
    EXPECT_EQ(ReadAll(dir.file("arc/test/sub/inner.g1m")), "inner data");
    EXPECT_TRUE(fs::is_regular_file(dir.file("arc/test/0x00000100.name")));
    EXPECT_TRUE(fs::is_symlink(dir.file("arc/test/Body.g1m")));

    // The bulk folder itself may be a link (to another disk): it is followed.
    fs::remove_all(dir.file("arc/test"));
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink("../elsewhere", dir.file("arc/test"));
    r = RunTool(dir.path(), {"arc/test.rdb"}, "1\n1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadAll(dir.file("elsewhere/Body.g1m")), "body data");
    EXPECT_EQ(ReadAll(dir.file("elsewhere/lnk/victim2")), "second victim's data");
}

// ------------------------------------------------------- large and hostile output folders

// Stored names in more folders than the tool may have files open, beside
// containers that stay open for the whole run: the output folders kept open
// make do with the descriptors left, down to a very low limit, and every entry
// is extracted all the same.
TEST(VelmorRdbExtractFolders, ExtractAllOverMoreFoldersThanOpenFiles)
{
    SKIP_ON_WINDOWS("a forked child with a lower limit of open files");
    const struct
    {
        uint32_t containers;
        uint64_t open_files_limit;
    } cases[] = {{1, 64}, {28, 64}, {40, 64}, {1, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.containers) + " containers under a limit of " +
                     std::to_string(c.open_files_limit));
        TempDir dir;
        ArchiveBuilder b;
        std::vector<std::pair<uint32_t, std::string>> names;
        for (uint32_t i = 0; i < 300; i++) {
            char name[16];
            snprintf(name, sizeof(name), "d%04u/f", i);
            names.push_back({0x1000 + i, name});
        }
        b.AddNameTable(0x100, names);
        for (uint32_t i = 0; i < 300; i++) {
            const int32_t container = static_cast<int32_t>(i % c.containers) - 1; // -1: ".bin"
            b.Add(0x1000 + i, kTypeUnknown, "data " + std::to_string(i), i % 2 == 1, container);
        }
        b.Write(dir.file("arc"), "test.rdb");

        ChildSetup setup;
        setup.open_files_limit = c.open_files_limit;
        ChildResult child = RunInChild(
            [&] {
                ProcessResult run = RunProcessWithInput(kExe, dir.path(), {"arc/test.rdb"}, "1\n1\n");
                return std::to_string(run.status) + "\n" + run.out + run.err;
            },
            setup);
        ASSERT_TRUE(child.ran) << child.why_not;
        EXPECT_EQ(child.report, std::to_string(kEnded) + "\nLoading rdb file... done (rdb has 301 files)\n" +
                                    kMainMenu + kExtractMenu + Progress(301) + "All files extracted.\n" + kBack);
        for (uint32_t i = 0; i < 300; i++) {
            char name[32];
            snprintf(name, sizeof(name), "arc/test/d%04u/f", i);
            ASSERT_EQ(ReadAll(dir.file(name)), "data " + std::to_string(i)) << name;
        }
    }
}

// Hard links left in the bulk folder: one to an external file of the archive
// is refused like one to its index; one to a file elsewhere gets a new file in
// its place, and the file elsewhere keeps its content.
TEST_F(E2eTest, ExtractAllNeverChangesWhatAPlantedHardLinkLinksTo)
{
    const auto archive_files = Snapshot();
    dir.write("outside/victim", "victim");
    fs::create_directories(dir.file("arc/test"));
    fs::create_hard_link(dir.file("arc/data/0x00000050.file"), dir.file("arc/test/body.g1m"));
    fs::create_hard_link(dir.file("outside/victim"), dir.file("arc/test/face.g1t"));

    RunResult r = Run("1\n1\n");
    EXPECT_EQ(r.out, kLoaded7 + kMainMenu + kExtractMenu + Progress(7) + "All files extracted.\n" + kBack);
    EXPECT_EQ(r.err, "Refusing to overwrite \"arc/test/body.g1m\": it is one of the archive's own files.\n"
                     "(Skipped entry 1\n");
    auto after = Snapshot();
    for (const auto &f : archive_files)
        EXPECT_EQ(after[f.first], f.second) << f.first;
    EXPECT_EQ(Read("outside/victim"), "victim");
    EXPECT_EQ(Read("arc/test/face.g1t"), archive.face);
    EXPECT_EQ(Read("arc/test/0x00000050.kts"), archive.external);
}

// ------------------------------------------------------- index rewrites: names and folders

// An index whose name nearly fills the system's limit on one name (247 bytes;
// its .bin_9 has 253): reimport rewrites it, and no helper file stays beside it.
TEST_F(E2eTest, AReimportIntoAnIndexWithANameNearTheLengthLimit)
{
    SKIP_ON_WINDOWS("a name of 81 three-byte characters, which the console's code page lacks");
    std::string name;
    for (int i = 0; i < 81; i++)
        name += "\xE7\xB4\xA2";
    name += ".rdb";
    fs::remove_all(dir.file("arc"));
    archive.Builder().Write(dir.file("arc"), name);
    rdb_rel = "arc/" + name;
    const std::string new_body = Text(900, "long name body");
    dir.write("in/body.g1m", new_body);

    RunResult r = Run("2\nin/body.g1m\n");
    EXPECT_EQ(r.out, ReimportOut({"in/body.g1m"}, "File succesfully reimported.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ArchiveFolderNames(), (std::vector<std::string>{"data", name, name + ".bin", name + ".bin2_5",
                                                              name + ".bin3", name + ".bin_9"}));
    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), new_body);
}

// In a folder where files can be made but never removed (chattr +a), a
// reimport creates .bin_9 and rewrites the index in place, its copy in the
// user's folder for copies: nothing else is left in either folder.
TEST_F(E2eTest, AReimportInAnAppendOnlyFolderLeavesNoHelperFiles)
{
    const std::string temp_folder = dir.file("temp");
    fs::create_directories(temp_folder + "/velmor_rdb");
    test_platform::ScopedEnv state_env(test_platform::kCopyFolderVariable, temp_folder.c_str());
    AppendOnlyFolder append_only(dir.file("arc"));
    if (!append_only.active())
        GTEST_SKIP() << append_only.why_not();
    const std::string new_body = Text(700, "append-only body");
    dir.write("in/body.g1m", new_body);

    RunResult r = Run("2\nin/body.g1m\n");
    EXPECT_EQ(r.out, ReimportOut({"in/body.g1m"}, "File succesfully reimported.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ArchiveFolderNames(), (std::vector<std::string>{"data", "test.rdb", "test.rdb.bin", "test.rdb.bin2_5",
                                                              "test.rdb.bin3", "test.rdb.bin_9"}));
    EXPECT_TRUE(fs::is_empty(temp_folder + "/velmor_rdb"));
    append_only.Release();
    r = Run("1\n3\nbody\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("arc/body.g1m"), new_body);
}

} // namespace
