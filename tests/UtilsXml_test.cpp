/*
 * Checks the TinyXML parameter helpers. The writers add a child element named after the parameter,
 * with its text form in a "value" attribute; blobs are stored as CDATA text. The ReadParam and
 * ReadAttr readers fail quietly and mostly leave their outputs as they were, while the GetParam
 * forms also print "Cannot read parameter" and similar lines. Lists are comma separated, with NULL
 * for an empty string. The XmlParams fixture owns a document with one "root" element. AddRaw adds
 * hand-made elements, LastValue reads the newest one, and Reload sends the tree through text and
 * parsing again, so round trips go through what a file would hold.
 */
#include "UtilsXml.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// root points into doc at first and into reloaded after Reload, so tests reach the tree through
// root, not doc.
class XmlParams : public testing::Test
{
protected:
    // LinkEndChild gives the new element to doc, which deletes it, so the raw root pointer needs
    // no cleanup.
    XmlParams() : root(new TiXmlElement("root")) { doc.LinkEndChild(root); }

    // A parameter element written by hand, "value" omitted when null.
    void AddRaw(const char *name, const char *value)
    {
        TiXmlElement *elem = new TiXmlElement(name);
        // Leaving the attribute out lets tests tell a missing value from an empty one.
        if (value)
            elem->SetAttribute("value", value);
        root->LinkEndChild(elem);
    }

    // The value text of the last child element.
    std::string LastValue() const
    {
        const TiXmlNode *last = root->LastChild();
        const char *value = last && last->ToElement() ? last->ToElement()->Attribute("value") : nullptr;
        return value ? value : "<none>";
    }

    // Saves and parses the document again, as a file would carry it.
    void Reload()
    {
        std::string text;
        // TinyXML's STL operator prints the whole document, declaration and comments included,
        // into text.
        text << doc;
        // The old document stays alive, but root is moved to the new tree below.
        reloaded.reset(new TiXmlDocument);
        reloaded->Parse(text.c_str());
        // An ASSERT inside a void helper only returns from it; callers wrap Reload in
        // ASSERT_NO_FATAL_FAILURE so the test stops too.
        ASSERT_FALSE(reloaded->Error()) << reloaded->ErrorDesc() << "\n" << text;
        TiXmlHandle handle(reloaded.get());
        root = Utils::FindRoot(&handle, "root");
        ASSERT_NE(root, nullptr);
    }

    TiXmlDocument doc;
    std::unique_ptr<TiXmlDocument> reloaded;
    TiXmlElement *root;
};

// Runs a reader on a variable that holds start, and gives back what the
// variable holds afterwards in value.
template <typename T, typename Reader>
bool ReadStartingFrom(T start, Reader read, double &value)
{
    T variable = start;
    const bool ok = read(&variable);
    value = variable;
    return ok;
}

const uint8_t kGuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The same 16 bytes in order as lowercase hex, with dashes after bytes 4, 6, 8 and 10.
const char kGuidText[] = "00112233-4455-6677-8899-aabbccddeeff";

} // namespace

TEST_F(XmlParams, WritersProduceTheTextForms)
{
    // Each writer appends one element named "p", and LastValue reads it back.
    struct Case {
        void (*write)(TiXmlElement *);
        const char *text;
    } cases[] = {
        {[](TiXmlElement *r) { Utils::WriteParamString(r, "p", "some text"); }, "some text"},
        {[](TiXmlElement *r) { Utils::WriteParamUnsigned(r, "p", 255, false); }, "255"},
        {[](TiXmlElement *r) { Utils::WriteParamUnsigned(r, "p", 255, true); }, "0xff"},
        {[](TiXmlElement *r) { Utils::WriteParamUnsigned(r, "p", UINT64_MAX, false); }, "18446744073709551615"},
        {[](TiXmlElement *r) { Utils::WriteParamSigned(r, "p", -5); }, "-5"},
        {[](TiXmlElement *r) { Utils::WriteParamFloat(r, "p", 1.0f); }, "1.0"},
        {[](TiXmlElement *r) { Utils::WriteParamBoolean(r, "p", true); }, "true"},
        {[](TiXmlElement *r) { Utils::WriteParamBoolean(r, "p", false); }, "false"},
        {[](TiXmlElement *r) { Utils::WriteParamGUID(r, "p", kGuid); }, kGuidText},
        {[](TiXmlElement *r) { Utils::WriteParamMultipleStrings(r, "p", {"a", "", "c"}); }, "a, NULL, c"},
        {[](TiXmlElement *r) { Utils::WriteParamMultipleStrings(r, "p", {}); }, ""},
        {[](TiXmlElement *r) { Utils::WriteParamMultipleUnsigned(r, "p", std::vector<uint32_t>{1, 255}, true); },
         "0x1, 0xff"},
        {[](TiXmlElement *r) { Utils::WriteParamMultipleUnsigned(r, "p", std::vector<uint16_t>{7, 65535}, false); },
         "7, 65535"},
        {[](TiXmlElement *r) { Utils::WriteParamMultipleUnsigned(r, "p", std::vector<uint8_t>{}, false); }, ""},
        {[](TiXmlElement *r) { Utils::WriteParamMultipleFloats(r, "p", {1.0f, 0.5f}); }, "1.0, 0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        c.write(root);
        EXPECT_EQ(LastValue(), c.text);
    }
    // One element per parameter, in writing order, with only the "value" attribute.
    EXPECT_EQ(Utils::GetElemCount(root, "p"), sizeof(cases) / sizeof(cases[0]));
    const TiXmlElement *first = root->FirstChildElement();
    // The first and last attribute being the same means "value" is the only attribute.
    EXPECT_EQ(first->FirstAttribute(), first->LastAttribute());
    EXPECT_EQ(first->FirstChild(), nullptr);
}

TEST_F(XmlParams, RoundTripThroughTheDocumentText)
{
    const std::vector<std::string> strings = {"one", "", "three"};
    Utils::WriteComment(root, " parameters of the test ");
    // The characters <, & and " must survive TinyXML's escaping on the way through text.
    Utils::WriteParamString(root, "Name", "a <b> & \"c\"");
    Utils::WriteParamUnsigned(root, "U32", 0xDEADBEEF, true);
    Utils::WriteParamUnsigned(root, "U64", 0x123456789AULL, true);
    Utils::WriteParamUnsigned(root, "U16", 65535, false);
    Utils::WriteParamUnsigned(root, "U8", 200, true);
    Utils::WriteParamSigned(root, "S", -123456);
    Utils::WriteParamFloat(root, "F", 0.1f);
    Utils::WriteParamBoolean(root, "B", true);
    Utils::WriteParamGUID(root, "G", kGuid);
    Utils::WriteParamMultipleStrings(root, "Strings", strings);
    Utils::WriteParamMultipleUnsigned(root, "List32", std::vector<uint32_t>{0, 1, 0xFFFFFFFF}, true);
    Utils::WriteParamMultipleUnsigned(root, "List16", std::vector<uint16_t>{3, 65535}, false);
    Utils::WriteParamMultipleUnsigned(root, "List8", std::vector<uint8_t>{9, 255}, true);
    Utils::WriteParamMultipleFloats(root, "Floats", {1.0f, -2.5f, 0.1f});
    // Reload comes after all writes, so every read below goes through parsed text.
    ASSERT_NO_FATAL_FAILURE(Reload());

    std::string name;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    int32_t s = 0;
    float f = 0;
    bool b = false;
    uint8_t guid[16] = {};
    EXPECT_TRUE(Utils::GetParamString(root, "Name", name));
    EXPECT_EQ(name, "a <b> & \"c\"");
    EXPECT_TRUE(Utils::GetParamUnsigned(root, "U32", &u32));
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_TRUE(Utils::GetParamUnsigned(root, "U64", &u64));
    EXPECT_EQ(u64, 0x123456789AULL);
    EXPECT_TRUE(Utils::GetParamUnsigned(root, "U16", &u16));
    EXPECT_EQ(u16, 65535);
    EXPECT_TRUE(Utils::GetParamUnsigned(root, "U8", &u8));
    EXPECT_EQ(u8, 200);
    EXPECT_TRUE(Utils::GetParamSigned(root, "S", &s));
    EXPECT_EQ(s, -123456);
    EXPECT_TRUE(Utils::GetParamFloat(root, "F", &f));
    // Exact equality shows the float text keeps enough digits to give back the same float 0.1f.
    EXPECT_EQ(f, 0.1f);
    EXPECT_TRUE(Utils::ReadParamBoolean(root, "B", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(Utils::GetParamGUID(root, "G", guid));
    EXPECT_EQ(memcmp(guid, kGuid, 16), 0);

    std::vector<std::string> strings_back;
    std::vector<uint32_t> list32;
    std::vector<uint16_t> list16;
    std::vector<uint8_t> list8;
    std::vector<float> floats;
    EXPECT_TRUE(Utils::GetParamMultipleStrings(root, "Strings", strings_back));
    // The empty middle string was written as NULL and comes back as "".
    EXPECT_EQ(strings_back, strings);
    EXPECT_TRUE(Utils::GetParamMultipleUnsigned(root, "List32", list32));
    EXPECT_EQ(list32, (std::vector<uint32_t>{0, 1, 0xFFFFFFFF}));
    EXPECT_TRUE(Utils::GetParamMultipleUnsigned(root, "List16", list16));
    EXPECT_EQ(list16, (std::vector<uint16_t>{3, 65535}));
    EXPECT_TRUE(Utils::GetParamMultipleUnsigned(root, "List8", list8));
    EXPECT_EQ(list8, (std::vector<uint8_t>{9, 255}));
    EXPECT_TRUE(Utils::GetParamMultipleFloats(root, "Floats", floats));
    EXPECT_EQ(floats, (std::vector<float>{1.0f, -2.5f, 0.1f}));
}

TEST_F(XmlParams, LookupTakesTheFirstElementOfTheExactName)
{
    AddRaw("Dup", "1");
    // A comment between the two Dup elements must not break the lookup.
    Utils::WriteComment(root, "between");
    AddRaw("Dup", "2");
    AddRaw("dup", "3");
    AddRaw("NoValue", nullptr);
    AddRaw("NoValue", "4");

    uint32_t value = 0;
    const TiXmlElement *found = nullptr;
    std::string text;
    EXPECT_TRUE(Utils::ReadParamUnsigned(root, "Dup", &value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(Utils::ReadParamString(root, "Dup", text, &found));
    EXPECT_EQ(found, root->FirstChildElement("Dup"));
    // Name matching is case sensitive: "dup" finds the third element, not the first.
    EXPECT_TRUE(Utils::ReadParamUnsigned(root, "dup", &value));
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(Utils::GetElemCount(root, "Dup"), 2u);

    // The first element lacks "value": later ones are not looked at.
    value = 77;
    float f = 5;
    EXPECT_FALSE(Utils::ReadParamUnsigned(root, "NoValue", &value));
    EXPECT_FALSE(Utils::ReadParamFloat(root, "NoValue", &f));
    EXPECT_FALSE(Utils::ReadParamString(root, "NoValue", text, &found));
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(f, 5.0f);
    // The earlier found pointer is kept, so a failed read does not write to the out pointer.
    EXPECT_EQ(found, root->FirstChildElement("Dup"));

    // Only direct children count.
    TiXmlElement *group = new TiXmlElement("Group");
    root->LinkEndChild(group);
    // The call passes no hex flag, using WriteParamUnsigned's default.
    Utils::WriteParamUnsigned(group, "Inner", 9);
    EXPECT_FALSE(Utils::ReadParamUnsigned(root, "Inner", &value));
}

TEST_F(XmlParams, TextConversionsOfTheReaders)
{
    // Notable rows: non-numeric or empty text reads as 0 and succeeds for the integer kinds, and
    // "007" is 7. Floats fail on empty or word text but take leading spaces and trailing junk. For
    // bool, any nonzero number, including hex, is true, TRUE in any case is true, and "yes" or "
    // true" read as false.
    enum Kind { U32, U16, U8, S32, F32, BOOL };
    const struct Case {
        Kind kind;
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {U32, "", true, 0},           {U32, "abc", true, 0},        {U32, "0x1F", true, 31},
        {U32, "007", true, 7},        {U32, "4294967295", true, 4294967295.0},
        {U16, "65535", true, 65535},  {U16, "65536", false, 0},     {U16, "abc", true, 0},
        {U8, "255", true, 255},       {U8, "256", false, 0},        {U8, "0xff", true, 255},
        {S32, "", true, 0},           {S32, "-5", true, -5},        {S32, "abc", true, 0},
        {F32, "1.5", true, 1.5},      {F32, " 2.25xyz", true, 2.25}, {F32, "", false, 0},
        {F32, "abc", false, 0},       {F32, "1e3", true, 1000},
        {BOOL, "", true, 0},          {BOOL, "TRUE", true, 1},      {BOOL, "True", true, 1},
        {BOOL, "false", true, 0},     {BOOL, "2", true, 1},         {BOOL, "0x10", true, 1},
        {BOOL, "0", true, 0},         {BOOL, "0x0", true, 0},       {BOOL, "yes", true, 0},
        {BOOL, " true", true, 0},     {BOOL, "0X10", true, 1},
    };
    // The start value 42, which every failed read must leave in place.
    const double kUntouched = 42;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " text '" << c.text << "'");
        root->Clear();
        AddRaw("P", c.text);
        bool ok = false;
        double got = 0;
        // The generic lambda picks the ReadParamUnsigned overload for each width.
        const auto read_unsigned = [&](auto *v) { return Utils::ReadParamUnsigned(root, "P", v); };
        switch (c.kind) {
        case U32:
            ok = ReadStartingFrom<uint32_t>(42, read_unsigned, got);
            break;
        case U16:
            ok = ReadStartingFrom<uint16_t>(42, read_unsigned, got);
            break;
        case U8:
            ok = ReadStartingFrom<uint8_t>(42, read_unsigned, got);
            break;
        case S32:
            ok = ReadStartingFrom<int32_t>(42, [&](int32_t *v) { return Utils::ReadParamSigned(root, "P", v); }, got);
            break;
        case F32:
            ok = ReadStartingFrom<float>(42, [&](float *v) { return Utils::ReadParamFloat(root, "P", v); }, got);
            break;
        case BOOL:
            ok = ReadStartingFrom<bool>(true, [&](bool *v) { return Utils::ReadParamBoolean(root, "P", v); }, got);
            // A bool cannot hold 42, so a failed bool read is mapped to kUntouched to keep the
            // single check below.
            if (!ok)
                got = kUntouched;
            break;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(got, c.ok ? c.value : kUntouched);
    }
}

TEST_F(XmlParams, ReportingReadersPrintTheirMessages)
{
    AddRaw("Big", "65536");
    AddRaw("Byte", "256");
    AddRaw("Text", "abc");
    const struct {
        bool (*read)(const TiXmlElement *);
        const char *message;
    } cases[] = {
        {[](const TiXmlElement *r) { uint32_t v; return Utils::GetParamUnsigned(r, "Missing", &v); },
         "Cannot read parameter \"Missing\"\n"},
        {[](const TiXmlElement *r) { uint16_t v; return Utils::GetParamUnsigned(r, "Missing", &v); },
         "Cannot read parameter \"Missing\"\n"},
        {[](const TiXmlElement *r) { uint16_t v = 7; return Utils::GetParamUnsigned(r, "Big", &v) || v != 7; },
         "Parameter \"Big\" is out of 16 bits limit.\n"},
        {[](const TiXmlElement *r) { uint8_t v = 7; return Utils::GetParamUnsigned(r, "Byte", &v) || v != 7; },
         "Parameter \"Byte\" is out of 8 bits limit.\n"},
        {[](const TiXmlElement *r) { float v; return Utils::GetParamFloat(r, "Text", &v); },
         "Cannot read parameter \"Text\"\n"},
        {[](const TiXmlElement *r) { uint8_t g[16]; return Utils::GetParamGUID(r, "Text", g); },
         "Cannot read parameter \"Text\"\n"},
        {[](const TiXmlElement *r) { std::string s; return Utils::GetParamString(r, "Missing", s); },
         "Cannot read parameter \"Missing\"\n"},
        {[](const TiXmlElement *r) { int32_t v; return Utils::GetParamSigned(r, "Missing", &v); },
         "Cannot read parameter \"Missing\"\n"},
        {[](const TiXmlElement *r) {
             uint16_t v;
             return Utils::GetParamUnsignedWithMultipleNames(r, &v, "Big", "Missing");
         },
         "Cannot read parameter \"Big\"\n"},
        {[](const TiXmlElement *r) { float v; return Utils::GetParamFloatWithMultipleNames(r, &v, "A", "B", "C"); },
         "Cannot read parameter \"A\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CaptureStderr();
        EXPECT_FALSE(c.read(root));
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
    CaptureStderr();
    uint32_t v;
    // 65536 fits 32 bits, so the same element reads cleanly and prints nothing.
    EXPECT_TRUE(Utils::GetParamUnsigned(root, "Big", &v));
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(XmlParams, GuidReader)
{
    // Leading and trailing whitespace and uppercase hex are accepted.
    AddRaw("Upper", " \t00112233-4455-6677-8899-AABBCCDDEEFF\n");
    AddRaw("Short", "00112233-4455-6677-8899-aabbccddeef");
    AddRaw("Long", "00112233-4455-6677-8899-aabbccddeeff0");
    AddRaw("Dash", "00112233-4-55-6677-8899-aabbccddeeff");
    AddRaw("Empty", "");

    uint8_t guid[16] = {};
    EXPECT_TRUE(Utils::ReadParamGUID(root, "Upper", guid));
    EXPECT_EQ(memcmp(guid, kGuid, 16), 0);

    for (const char *name : {"Short", "Long", "Empty", "Missing"}) {
        SCOPED_TRACE(name);
        uint8_t untouched[16];
        memset(untouched, 0xEE, 16);
        EXPECT_FALSE(Utils::ReadParamGUID(root, name, untouched));
        // Only the first byte is checked, to show that a rejected length or missing element writes
        // nothing.
        EXPECT_EQ(untouched[0], 0xEE);
    }
    // A bad character leaves the bytes decoded before it.
    uint8_t partial[16];
    memset(partial, 0xEE, 16);
    // The text breaks at the "4-" that should form byte 4, so bytes 0 to 3 are already written and
    // byte 4 keeps 0xEE.
    EXPECT_FALSE(Utils::ReadParamGUID(root, "Dash", partial));
    EXPECT_EQ(memcmp(partial, kGuid, 4), 0);
    EXPECT_EQ(partial[4], 0xEE);
}

TEST_F(XmlParams, SeveralNamesTryEachInTurn)
{
    AddRaw("Second", "12");
    AddRaw("Wide", "70000");
    AddRaw("Fifth", "34");
    AddRaw("Real", "2.5");
    AddRaw("NotReal", "x");

    uint32_t v32 = 0;
    EXPECT_TRUE(Utils::ReadParamUnsignedWithMultipleNames(root, &v32, "First", "Second"));
    EXPECT_EQ(v32, 12u);
    // Null names are passed over, the later ones still tried.
    EXPECT_TRUE(Utils::ReadParamUnsignedWithMultipleNames(root, &v32, "A", "B", nullptr, nullptr, "Fifth"));
    EXPECT_EQ(v32, 34u);

    uint16_t v16 = 5;
    // 70000 does not fit 16 bits, so that counts as a failure and the next name is tried.
    EXPECT_TRUE(Utils::ReadParamUnsignedWithMultipleNames(root, &v16, "Wide", "Fifth"));
    EXPECT_EQ(v16, 34);
    v16 = 5;
    // When every name fails, the variable keeps its value.
    EXPECT_FALSE(Utils::ReadParamUnsignedWithMultipleNames(root, &v16, "Wide", "A", "B"));
    EXPECT_EQ(v16, 5);

    float f = 0;
    // Bad text fails like a missing element, so the reader moves on to Real.
    EXPECT_TRUE(Utils::GetParamFloatWithMultipleNames(root, &f, "NotReal", "Missing", "Real"));
    EXPECT_EQ(f, 2.5f);
}

TEST_F(XmlParams, AttributeReaders)
{
    root->SetAttribute("name", "model");
    root->SetAttribute("count", "0x100");
    root->SetAttribute("big", "0x123456789a");
    root->SetAttribute("scale", "0.25");
    // " NULL " is trimmed before it is matched, so the middle tag reads as an empty string.
    root->SetAttribute("tags", "a, NULL ,b");

    std::string s = "keep";
    uint32_t u32 = 1;
    uint64_t u64 = 1;
    uint16_t u16 = 1;
    uint8_t u8 = 1;
    float f = 1;
    EXPECT_TRUE(Utils::ReadAttrString(root, "name", s));
    EXPECT_EQ(s, "model");
    EXPECT_TRUE(Utils::ReadAttrUnsigned(root, "count", &u32));
    EXPECT_EQ(u32, 256u);
    EXPECT_TRUE(Utils::ReadAttrUnsigned(root, "big", &u64));
    EXPECT_EQ(u64, 0x123456789AULL);
    EXPECT_TRUE(Utils::ReadAttrUnsigned(root, "count", &u16));
    EXPECT_EQ(u16, 256);
    // 0x100 is 256: it fits 16 bits but not 8, and the failed read leaves u8 at 1.
    EXPECT_FALSE(Utils::ReadAttrUnsigned(root, "count", &u8));
    EXPECT_EQ(u8, 1);
    EXPECT_TRUE(Utils::ReadAttrFloat(root, "scale", &f));
    EXPECT_EQ(f, 0.25f);
    EXPECT_FALSE(Utils::ReadAttrFloat(root, "name", &f));

    std::vector<std::string> tags = {"old"};
    // Unlike ReadParamMultipleUnsigned on a missing element, this failure keeps the vector's old
    // contents.
    EXPECT_FALSE(Utils::ReadAttrMultipleStrings(root, "missing", tags));
    EXPECT_EQ(tags, std::vector<std::string>{"old"});
    EXPECT_TRUE(Utils::ReadAttrMultipleStrings(root, "tags", tags));
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "", "b"}));

    EXPECT_FALSE(Utils::ReadAttrString(root, "missing", s));
    EXPECT_FALSE(Utils::ReadAttrUnsigned(root, "missing", &u32));
    EXPECT_EQ(s, "model");
    EXPECT_EQ(u32, 256u);
}

TEST(XmlLocators, FindRootAndGetElemCount)
{
    TiXmlDocument doc;
    doc.Parse("<?xml version=\"1.0\" ?><!-- c --><Other/><Wanted><A/><B/><A/></Wanted>");
    ASSERT_FALSE(doc.Error());
    TiXmlHandle handle(&doc);
    // FindRoot passes over the declaration, the comment and Other to reach Wanted. The next check
    // shows the name must match in case.
    TiXmlElement *wanted = Utils::FindRoot(&handle, "Wanted");
    ASSERT_NE(wanted, nullptr);
    EXPECT_EQ(wanted->ValueStr(), "Wanted");
    EXPECT_EQ(Utils::FindRoot(&handle, "wanted"), nullptr);

    const TiXmlElement *first = nullptr;
    EXPECT_EQ(Utils::GetElemCount(wanted, "A", &first), 2u);
    EXPECT_EQ(first, wanted->FirstChildElement());
    const TiXmlElement *kept = wanted;
    // With no match, the count is 0 and the out pointer keeps its value.
    EXPECT_EQ(Utils::GetElemCount(wanted, "C", &kept), 0u);
    EXPECT_EQ(kept, wanted);

    TiXmlDocument empty;
    TiXmlHandle empty_handle(&empty);
    EXPECT_EQ(Utils::FindRoot(&empty_handle, "Wanted"), nullptr);
    // A handle on a null node gives nullptr rather than failing.
    TiXmlHandle null_handle(static_cast<TiXmlNode *>(nullptr));
    EXPECT_EQ(Utils::FindRoot(&null_handle, "Wanted"), nullptr);
}

TEST(XmlLists, GetMultipleStringsSplitting)
{
    using List = std::vector<std::string>;
    const struct {
        std::string text;
        List skipping;
        List keeping;
    } cases[] = {
        {"a, b ,c", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a,,b", {"a", "b"}, {"a", "", "b"}},
        {"a, ,b", {"a", "b"}, {"a", " ", "b"}},
        {"a,b,", {"a", "b"}, {"a", "b", ""}},
        {"a, NULL, b", {"a", "", "b"}, {"a", "", "b"}},
        {"NULL", {}, {""}},
        {" NULL ", {""}, {""}},
        {"", {}, {""}},
        {"  ", {}, {"  "}},
        {std::string("x\0,\ty\n", 6), {"x", "y"}, {"x", "y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Starting with a stale entry shows that out is cleared before it is filled.
        List out = {"stale"};
        EXPECT_EQ(Utils::GetMultipleStrings(c.text, out, ',', true), c.skipping.size());
        EXPECT_EQ(out, c.skipping);
        EXPECT_EQ(Utils::GetMultipleStrings(c.text, out, ',', false), c.keeping.size());
        EXPECT_EQ(out, c.keeping);
    }

    List out;
    // The separator can be longer than one character: "a::b:c" splits only at "::".
    EXPECT_EQ(Utils::GetMultipleStrings("a::b:c", out, std::string("::"), true), 2u);
    EXPECT_EQ(out, (List{"a", "b:c"}));
    // An empty separator takes the whole text as one piece.
    EXPECT_EQ(Utils::GetMultipleStrings(" a,b ", out, std::string(), true), 1u);
    EXPECT_EQ(out, List{"a,b"});
    // Empty text gives no pieces even with an empty separator.
    EXPECT_EQ(Utils::GetMultipleStrings("", out, std::string(), true), 0u);
}

TEST_F(XmlParams, ListReaders)
{
    AddRaw("U", "1, 0x10, 007, x, NULL");
    AddRaw("Wide16", "65535, 65536, 1");
    AddRaw("Wide8", "255, 256");
    AddRaw("Floats", "1.5, 2");
    AddRaw("BadFloats", "1.5, NULL, 3");
    AddRaw("WordFloats", "abc");
    AddRaw("Three", "1, 2, 3");
    AddRaw("Empty", "");
    AddRaw("NullOnly", "NULL");

    std::vector<uint32_t> u32 = {99};
    EXPECT_TRUE(Utils::ReadParamMultipleUnsigned(root, "U", u32));
    // The word x and NULL both read as 0 in an unsigned list.
    EXPECT_EQ(u32, (std::vector<uint32_t>{1, 16, 7, 0, 0}));
    EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(root, "Missing", u32));
    // A missing element clears the vector instead of keeping 99.
    EXPECT_TRUE(u32.empty());

    std::vector<uint16_t> u16;
    EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(root, "Wide16", u16));
    // Reading stops at 65536, keeping the values parsed before it.
    EXPECT_EQ(u16, std::vector<uint16_t>{65535});
    std::vector<uint8_t> u8;
    EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(root, "Wide8", u8));
    EXPECT_EQ(u8, std::vector<uint8_t>{255});
    CaptureStderr();
    EXPECT_FALSE(Utils::GetParamMultipleUnsigned(root, "Wide16", u16));
    // The list form prints the general message, not the bits-limit line of the single reader.
    EXPECT_EQ(GetCapturedStderr(), "Cannot read parameter \"Wide16\"\n");

    std::vector<float> floats;
    EXPECT_TRUE(Utils::ReadParamMultipleFloats(root, "Floats", floats));
    EXPECT_EQ(floats, (std::vector<float>{1.5f, 2.0f}));
    EXPECT_FALSE(Utils::ReadParamMultipleFloats(root, "BadFloats", floats));
    // NULL is not a float: reading stops there, keeping 1.5.
    EXPECT_EQ(floats, std::vector<float>{1.5f});
    EXPECT_FALSE(Utils::ReadParamMultipleFloats(root, "WordFloats", floats));

    std::vector<std::string> strings = {"kept"};
    EXPECT_FALSE(Utils::ReadParamMultipleStrings(root, "Missing", strings));
    EXPECT_EQ(strings, std::vector<std::string>{"kept"});
    EXPECT_TRUE(Utils::ReadParamMultipleStrings(root, "NullOnly", strings));
    EXPECT_TRUE(strings.empty());

    // Array forms: the count must match exactly, and failures touch nothing.
    uint32_t four[4] = {9, 9, 9, 9};
    EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(root, "Three", four, 4));
    EXPECT_EQ(four[0], 9u);
    EXPECT_TRUE(Utils::ReadParamMultipleUnsigned(root, "Three", four, 3));
    EXPECT_EQ(four[2], 3u);
    EXPECT_EQ(four[3], 9u);
    uint16_t pair16[2] = {5, 5};
    EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(root, "Wide16", pair16, 3));
    EXPECT_EQ(pair16[0], 5);
    uint8_t none8[1] = {5};
    // An empty text with a count of 0 succeeds and writes nothing.
    EXPECT_TRUE(Utils::ReadParamMultipleUnsigned(root, "Empty", none8, 0));
    EXPECT_EQ(none8[0], 5);
    float two[2] = {0, 0};
    EXPECT_TRUE(Utils::GetParamMultipleFloats(root, "Floats", two, 2));
    EXPECT_EQ(two[1], 2.0f);
    CaptureStderr();
    EXPECT_FALSE(Utils::GetParamMultipleFloats(root, "Floats", two, 3));
    EXPECT_EQ(GetCapturedStderr(), "Cannot read parameter \"Floats\"\n");
}

TEST_F(XmlParams, ListOfOneEmptyStringReadsAsNoItems)
{
    // A list of one empty string is written as NULL, which reads back as no items, so {""} and {}
    // cannot be told apart once written.
    Utils::WriteParamMultipleStrings(root, "L", {""});
    EXPECT_EQ(LastValue(), "NULL");
    std::vector<std::string> back = {"x"};
    EXPECT_TRUE(Utils::ReadParamMultipleStrings(root, "L", back));
    EXPECT_TRUE(back.empty());
}

TEST_F(XmlParams, BlobsRoundTrip)
{
    std::vector<uint8_t> data(300);
    // i*13 wraps modulo 256 (i=20 gives 260, stored as 4), so every byte value pattern is covered
    // without a table.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 13);
    Utils::WriteParamBlob(root, "Empty", nullptr, 0);
    Utils::WriteParamBlob(root, "Data", data.data(), data.size());

    const TiXmlElement *empty = root->FirstChildElement("Empty");
    // Even an empty blob is written as a CDATA text node holding one newline, with no attributes,
    // unlike the value-attribute parameters.
    ASSERT_NE(empty->FirstChild(), nullptr);
    ASSERT_NE(empty->FirstChild()->ToText(), nullptr);
    EXPECT_TRUE(empty->FirstChild()->ToText()->CDATA());
    EXPECT_STREQ(empty->GetText(), "\n");
    EXPECT_EQ(empty->FirstAttribute(), nullptr);

    ASSERT_NO_FATAL_FAILURE(Reload());
    uint64_t size = 1234;
    // The reader hands over a new[] buffer that the caller frees; an empty blob still gives a
    // non-null buffer with size 0.
    std::unique_ptr<uint8_t[]> back(Utils::ReadParamBlob(root, "Empty", &size));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size, 0u);
    back.reset(Utils::GetParamBlob(root, "Data", &size));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(memcmp(back.get(), data.data(), data.size()), 0);
}

TEST_F(XmlParams, BlobFailures)
{
    // NoText has no child, and Commented has a comment before its text.
    root->LinkEndChild(new TiXmlElement("NoText"));
    TiXmlElement *commented = new TiXmlElement("Commented");
    commented->LinkEndChild(new TiXmlComment("first"));
    commented->LinkEndChild(new TiXmlText("Zm9v"));
    root->LinkEndChild(commented);
    TiXmlElement *bad = new TiXmlElement("Twice");
    // The first Twice element holds text the reader rejects. The valid blob written after it under
    // the same name is never read, since lookup takes the first element.
    bad->LinkEndChild(new TiXmlText("Zm9"));
    root->LinkEndChild(bad);
    uint8_t good[] = {1, 2, 3};
    Utils::WriteParamBlob(root, "Twice", good, sizeof(good));

    for (const char *name : {"NoText", "Commented", "Twice", "Missing"}) {
        SCOPED_TRACE(name);
        uint64_t size = 0;
        EXPECT_EQ(Utils::ReadParamBlob(root, name, &size), nullptr);
        CaptureStderr();
        EXPECT_EQ(Utils::GetParamBlob(root, name, &size), nullptr);
        EXPECT_EQ(GetCapturedStderr(), "Cannot read parameter \"" + std::string(name) + "\"\n");
    }
    uint64_t size = 55;
    // A missing element leaves size as it was.
    EXPECT_EQ(Utils::ReadParamBlob(root, "Missing", &size), nullptr);
    EXPECT_EQ(size, 55u);
}
