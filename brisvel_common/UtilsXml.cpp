// Single-value XML parameters: writers, attribute and parameter readers,
// their reporting twins, and the two locators.
#include "UtilsXml.h"

#include <cstring>

#include <tinyxml.h>

#include "UtilsNumber.h"
#include "UtilsString.h"
#include "debug.h"

namespace {

// Every parameter is one element whose text sits in this attribute, e.g. <Gain value="1.5"/>.
const char kValueAttr[] = "value";

// Every parameter reader looks at the first child element of the name only.
const TiXmlElement *FindParamElement(const TiXmlElement *root, const char *name)
{
    // Only direct children are scanned, and the name comparison is exact and case-sensitive; a
    // parameter nested deeper, or spelt with other case, is not found and null comes back.
    for (const TiXmlElement *elem = root->FirstChildElement(); elem; elem = elem->NextSiblingElement()) {
        if (strcmp(elem->Value(), name) == 0)
            return elem;
    }
    return nullptr;
}

void AppendParam(TiXmlElement *root, const char *name, const std::string &text)
{
    // The new element is handed to root through LinkEndChild, which takes ownership, and goes
    // after any existing children. Nothing checks for an earlier element of the same name, so
    // writing a name twice leaves two elements and the readers see only the first.
    TiXmlElement *elem = new TiXmlElement(name);
    elem->SetAttribute(kValueAttr, text);
    root->LinkEndChild(elem);
}

template <typename T>
bool ReadUnsignedInRange(const std::string &text, uint32_t max, T *value)
{
    // The text is parsed at 32 bits and only then checked against the narrower limit: for a
    // uint8_t, "300" gives 300 > 255 and false, and value keeps what it held.
    const uint32_t parsed = Utils::GetUnsigned(text, 0);
    if (parsed > max)
        return false;
    *value = static_cast<T>(parsed);
    return true;
}

// TinyXML reads the number with sscanf("%lf"); the double then goes to the
// nearest float.
bool QueryFloatAttribute(const TiXmlElement *elem, const char *name, float *value)
{
    double parsed;
    // value is written only when TinyXML reports success, so a missing attribute or one that is
    // not a number leaves it unchanged.
    if (elem->QueryDoubleAttribute(name, &parsed) != TIXML_SUCCESS)
        return false;
    *value = static_cast<float>(parsed);
    return true;
}

void ReportCannotRead(const char *name)
{
    DebugPrintf("Cannot read parameter \"%s\"\n", name);
}

template <typename T, typename Reader>
bool ReadWithMultipleNames(Reader read, const TiXmlElement *root, T *value, const char *name1, const char *name2,
                           const char *name3, const char *name4, const char *name5)
{
    // Names are tried in order and null entries are skipped, so callers pass fewer than five names
    // by leaving the rest null. The first name that reads wins: name1 missing and name2 present
    // gives name2's value, and all names null gives false.
    const char *names[] = {name1, name2, name3, name4, name5};
    for (const char *name : names) {
        if (name && read(root, name, value))
            return true;
    }
    return false;
}

} // namespace

namespace Utils {

// ---- writers ----

void WriteParamString(TiXmlElement *root, const char *name, const std::string &value)
{
    AppendParam(root, name, value);
}

void WriteParamMultipleStrings(TiXmlElement *root, const char *name, const std::vector<std::string> &values)
{
    // The values are joined into one attribute with ", " between them, so a parameter holding a
    // list is still a single element.
    AppendParam(root, name, ToSingleString(values, ", ", true));
}

void WriteParamUnsigned(TiXmlElement *root, const char *name, uint64_t value, bool as_hex)
{
    AppendParam(root, name, UnsignedToString(value, as_hex));
}

void WriteParamSigned(TiXmlElement *root, const char *name, int64_t value)
{
    AppendParam(root, name, SignedToString(value));
}

void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint32_t> &values, bool as_hex)
{
    AppendParam(root, name, ToSingleString(values, as_hex));
}

void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint16_t> &values, bool as_hex)
{
    AppendParam(root, name, ToSingleString(values, as_hex));
}

void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint8_t> &values, bool as_hex)
{
    AppendParam(root, name, ToSingleString(values, as_hex));
}

void WriteParamFloat(TiXmlElement *root, const char *name, float value)
{
    AppendParam(root, name, FloatToString(value));
}

void WriteParamMultipleFloats(TiXmlElement *root, const char *name, const std::vector<float> &values)
{
    AppendParam(root, name, ToSingleString(values));
}

void WriteParamGUID(TiXmlElement *root, const char *name, const uint8_t *guid)
{
    // The GUID is turned into text first and then stored like any string parameter.
    WriteParamString(root, name, GUID2String(guid));
}

void WriteParamBoolean(TiXmlElement *root, const char *name, bool value)
{
    AppendParam(root, name, value ? "true" : "false");
}

void WriteComment(TiXmlElement *root, const std::string &comment)
{
    // The comment becomes a child of root just as the parameters do, so it lies between them in
    // write order.
    root->LinkEndChild(new TiXmlComment(comment.c_str()));
}

// ---- attribute readers ----

bool ReadAttrString(const TiXmlElement *elem, const char *name, std::string &str)
{
    const char *text = elem->Attribute(name);
    if (!text)
        return false;
    // str is assigned only when the attribute exists; otherwise it keeps its old content.
    str = text;
    return true;
}

bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint32_t *value)
{
    std::string text;
    if (!ReadAttrString(elem, name, text))
        return false;
    *value = GetUnsigned(text, 0);
    return true;
}

bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint64_t *value)
{
    std::string text;
    if (!ReadAttrString(elem, name, text))
        return false;
    *value = GetUnsigned64(text, 0);
    return true;
}

bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint16_t *value)
{
    std::string text;
    // Unlike the 32- and 64-bit forms, the narrow forms reject a number too large for the type
    // instead of narrowing it.
    return ReadAttrString(elem, name, text) && ReadUnsignedInRange(text, 0xFFFF, value);
}

bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint8_t *value)
{
    std::string text;
    return ReadAttrString(elem, name, text) && ReadUnsignedInRange(text, 0xFF, value);
}

bool ReadAttrFloat(const TiXmlElement *elem, const char *name, float *value)
{
    // Float attributes go through TinyXML's own parser, so unlike the unsigned readers a text that
    // is not a number fails.
    return QueryFloatAttribute(elem, name, value);
}

// ---- parameter readers ----

bool ReadParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **found)
{
    const TiXmlElement *elem = FindParamElement(root, name);
    if (!elem || !ReadAttrString(elem, kValueAttr, value))
        return false;
    // found is set only on success and may be null when the caller does not need the element.
    if (found)
        *found = elem;
    return true;
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;
    *value = GetUnsigned(text, 0);
    return true;
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;
    *value = GetUnsigned64(text, 0);
    return true;
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value)
{
    std::string text;
    return ReadParamString(root, name, text) && ReadUnsignedInRange(text, 0xFFFF, value);
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value)
{
    std::string text;
    return ReadParamString(root, name, text) && ReadUnsignedInRange(text, 0xFF, value);
}

bool ReadParamSigned(const TiXmlElement *root, const char *name, int32_t *value)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;
    *value = GetSigned(text, 0);
    return true;
}

bool ReadParamFloat(const TiXmlElement *root, const char *name, float *value)
{
    const TiXmlElement *elem = FindParamElement(root, name);
    // The float is read from the attribute directly rather than through ReadParamString, so
    // TinyXML's parser decides both success and value.
    return elem && QueryFloatAttribute(elem, kValueAttr, value);
}

bool ReadParamGUID(const TiXmlElement *root, const char *name, uint8_t *value)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;
    // Blanks around the text, such as a newline in a hand-edited file, are trimmed before
    // String2GUID sees it.
    TrimString(text, true, true);
    return String2GUID(value, text);
}

bool ReadParamBoolean(const TiXmlElement *root, const char *name, bool *value)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;
    // Words are matched without regard to case, so "TRUE" and "False" both work. Any other text is
    // read as a number and is true when nonzero, e.g. "2" gives true and "0" false. Once the
    // element is found the call always succeeds.
    const std::string lower = ToLowerCase(text);
    if (lower == "true")
        *value = true;
    else if (lower == "false")
        *value = false;
    else
        *value = GetUnsigned64(lower, 0) != 0; // the lowered text, so "0X10" reads as hexadecimal
    return true;
}

bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                        const char *name3, const char *name4, const char *name5)
{
    // ReadParamUnsigned is overloaded, so the pointer's type picks the 32-bit form before it is
    // passed to the template, which could not deduce it from the name alone.
    bool (*read)(const TiXmlElement *, const char *, uint32_t *) = ReadParamUnsigned;
    return ReadWithMultipleNames(read, root, value, name1, name2, name3, name4, name5);
}

bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                        const char *name3, const char *name4, const char *name5)
{
    bool (*read)(const TiXmlElement *, const char *, uint16_t *) = ReadParamUnsigned;
    return ReadWithMultipleNames(read, root, value, name1, name2, name3, name4, name5);
}

bool ReadParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                     const char *name3, const char *name4, const char *name5)
{
    return ReadWithMultipleNames(ReadParamFloat, root, value, name1, name2, name3, name4, name5);
}

// ---- reporting readers ----

bool GetParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **found)
{
    if (ReadParamString(root, name, value, found))
        return true;
    // The reporting readers add one printed line naming the parameter on failure; the read itself
    // and the value rules are those of the matching Read function.
    ReportCannotRead(name);
    return false;
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value)
{
    if (ReadParamUnsigned(root, name, value))
        return true;
    ReportCannotRead(name);
    return false;
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value)
{
    if (ReadParamUnsigned(root, name, value))
        return true;
    ReportCannotRead(name);
    return false;
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value)
{
    uint32_t wide;
    // The parameter is read at 32 bits through the reporting reader. A missing parameter prints
    // the cannot-read line, while a present but too large one, such as 70000, prints the 16-bit
    // limit line instead; value is left unchanged in both cases.
    if (!GetParamUnsigned(root, name, &wide))
        return false;
    if (wide > 0xFFFF) {
        DebugPrintf("Parameter \"%s\" is out of 16 bits limit.\n", name);
        return false;
    }
    *value = static_cast<uint16_t>(wide);
    return true;
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value)
{
    uint32_t wide;
    if (!GetParamUnsigned(root, name, &wide))
        return false;
    if (wide > 0xFF) {
        DebugPrintf("Parameter \"%s\" is out of 8 bits limit.\n", name);
        return false;
    }
    *value = static_cast<uint8_t>(wide);
    return true;
}

bool GetParamSigned(const TiXmlElement *root, const char *name, int32_t *value)
{
    if (ReadParamSigned(root, name, value))
        return true;
    ReportCannotRead(name);
    return false;
}

bool GetParamFloat(const TiXmlElement *root, const char *name, float *value)
{
    if (ReadParamFloat(root, name, value))
        return true;
    ReportCannotRead(name);
    return false;
}

bool GetParamGUID(const TiXmlElement *root, const char *name, uint8_t *value)
{
    if (ReadParamGUID(root, name, value))
        return true;
    ReportCannotRead(name);
    return false;
}

bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                       const char *name3, const char *name4, const char *name5)
{
    if (ReadParamUnsignedWithMultipleNames(root, value, name1, name2, name3, name4, name5))
        return true;
    // Only the first name appears in the message, even when several names were tried.
    ReportCannotRead(name1);
    return false;
}

bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                       const char *name3, const char *name4, const char *name5)
{
    if (ReadParamUnsignedWithMultipleNames(root, value, name1, name2, name3, name4, name5))
        return true;
    ReportCannotRead(name1);
    return false;
}

bool GetParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                    const char *name3, const char *name4, const char *name5)
{
    if (ReadParamFloatWithMultipleNames(root, value, name1, name2, name3, name4, name5))
        return true;
    ReportCannotRead(name1);
    return false;
}

// ---- locators ----

TiXmlElement *FindRoot(TiXmlHandle *handle, const std::string &name)
{
    // Only the handle's direct child elements are compared, exactly and by full name; the first
    // match is returned.
    for (TiXmlElement *elem = handle->FirstChildElement().ToElement(); elem; elem = elem->NextSiblingElement()) {
        if (elem->ValueStr() == name)
            return elem;
    }
    return nullptr;
}

size_t GetElemCount(const TiXmlElement *root, const char *name, const TiXmlElement **first_elem)
{
    size_t count = 0;
    for (const TiXmlElement *elem = root->FirstChildElement(); elem; elem = elem->NextSiblingElement()) {
        if (strcmp(elem->Value(), name) != 0)
            continue;
        // first_elem is set at the first match only and left untouched when the count is zero,
        // e.g. three matching children give 3 with first_elem on the earliest.
        if (count == 0 && first_elem)
            *first_elem = elem;
        count++;
    }
    return count;
}

} // namespace Utils
