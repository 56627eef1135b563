// List and blob XML parameters: splitting list texts, the list readers with
// their reporting twins, and the Base64 blob writer and readers.
#include "UtilsXml.h"

#include <cstring>
#include <algorithm>

#include <tinyxml.h>

#include "UtilsEncoding.h"
#include "UtilsNumber.h"
#include "UtilsString.h"
#include "debug.h"

namespace {

const char kNullItem[] = "NULL";

// The emptiness test runs on the untrimmed piece and the "NULL" test on the trimmed one, so with
// skip_empty the piece " NULL " is kept: it is not empty when tested, is trimmed to "NULL", and is
// stored as an empty item.
void AppendPiece(std::string piece, std::vector<std::string> &list, bool skip_empty)
{
    if (skip_empty && Utils::IsEmptyString(piece))
        return;
    Utils::TrimString(piece, true, true);
    if (piece == kNullItem)
        piece.clear();
    list.push_back(std::move(piece));
}

// The list's items (split as ReadParamMultipleStrings splits them) through
// convert(item, value), which is false for an item that gives no value.
template <typename T, typename Convert>
bool ReadConvertedList(const TiXmlElement *root, const char *name, std::vector<T> &values, Convert convert)
{
    // Rejected items never reach the vector, because each one is pushed only after convert accepts
    // it.
    values.clear();
    std::vector<std::string> items;
    if (!Utils::ReadParamMultipleStrings(root, name, items))
        return false;

    values.reserve(items.size());
    for (const std::string &item : items) {
        T value;
        // Example with the float converter: the text "1, x, 3" stores 1.0, then sscanf fails on
        // "x", so the result is false and values holds {1.0}.
        if (!convert(item, value))
            return false;
        values.push_back(value);
    }
    return true;
}

template <typename T>
bool ReadUnsignedList(const TiXmlElement *root, const char *name, std::vector<T> &values, uint32_t max)
{
    return ReadConvertedList(root, name, values, [max](const std::string &item, T &value) {
        // The check runs on the full 32-bit number, before it is narrowed to T. For uint8_t, "300"
        // gives 300 > 0xFF and is rejected. For uint32_t, max is 0xFFFFFFFF, so this check never
        // rejects an item.
        const uint32_t number = Utils::GetUnsigned(item, 0);
        value = static_cast<T>(number);
        return number <= max;
    });
}

template <typename T, typename VectorReader>
bool ReadIntoArray(VectorReader read, const TiXmlElement *root, const char *name, T *values, uint64_t count)
{
    // The match on count is exact. With count 0, only an empty list succeeds (a text of "" or
    // "NULL"), and std::copy then writes nothing.
    std::vector<T> items;
    if (!read(root, name, items) || items.size() != count)
        return false;
    std::copy(items.begin(), items.end(), values);
    return true;
}

void ReportCannotRead(const char *name)
{
    DebugPrintf("Cannot read parameter \"%s\"\n", name);
}

// Returns ok unchanged, so each reporting reader gives the same result as its silent twin and only
// adds the message.
bool Reported(bool ok, const char *name)
{
    if (!ok)
        ReportCannotRead(name);
    return ok;
}

} // namespace

namespace Utils {

size_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, char separator, bool skip_empty)
{
    // Wrapping the char in a one-byte string means both forms split by the same code.
    return GetMultipleStrings(str, list, std::string(1, separator), skip_empty);
}

size_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, const std::string &separator,
                          bool skip_empty)
{
    list.clear();
    // The whole-text test is exact, so " NULL" passes it. It is then trimmed in AppendPiece and
    // becomes one empty item, not zero items.
    if (skip_empty && (str.empty() || str == kNullItem))
        return 0;

    // An empty separator would be found at the same place for ever.
    if (separator.empty()) {
        // The whole text still goes through AppendPiece, with the same trimming, the same "NULL"
        // rule and the same skip_empty test.
        AppendPiece(str, list, skip_empty);
        return list.size();
    }

    size_t start = 0;
    for (;;) {
        const size_t found = str.find(separator, start);
        if (found == std::string::npos)
            break;
        // Example with ',' and skip_empty: "a,,b" gives the pieces "a", "" and "b". The empty
        // piece is dropped and the result is 2. Without skip_empty it is kept and the result is 3.
        AppendPiece(str.substr(start, found - start), list, skip_empty);
        // Moving past the whole separator keeps a separator of several characters, such as ", ",
        // out of the next piece.
        start = found + separator.size();
    }
    // The text after the last separator is always appended, so "a," gives a final empty piece.
    // skip_empty drops it; otherwise it is kept as an empty item.
    AppendPiece(str.substr(start), list, skip_empty);
    return list.size();
}

bool ReadParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values,
                              const TiXmlElement **found)
{
    std::string text;
    if (!ReadParamString(root, name, text, found))
        return false;
    // Splitting at ',' alone works for texts written with ", " because trimming removes the space.
    // The item count is ignored: a found parameter with no items still succeeds.
    GetMultipleStrings(text, values, ',', true);
    return true;
}

bool ReadAttrMultipleStrings(const TiXmlElement *elem, const char *name, std::vector<std::string> &values)
{
    std::string text;
    if (!ReadAttrString(elem, name, text))
        return false;
    GetMultipleStrings(text, values, ',', true);
    return true;
}

bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values)
{
    return ReadConvertedList(root, name, values, [](const std::string &item, float &value) {
        return sscanf(item.c_str(), "%f", &value) == 1;
    });
}

bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count)
{
    // The named pointer type picks the vector overload out of the overload set, which
    // ReadIntoArray's template parameter could not deduce from the bare name.
    bool (*read)(const TiXmlElement *, const char *, std::vector<float> &) = ReadParamMultipleFloats;
    return ReadIntoArray(read, root, name, values, count);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values)
{
    // The limit is the largest value of the target width, so each overload accepts only the items
    // that fit it.
    return ReadUnsignedList(root, name, values, 0xFFFFFFFF);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values)
{
    return ReadUnsignedList(root, name, values, 0xFFFF);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values)
{
    return ReadUnsignedList(root, name, values, 0xFF);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count)
{
    bool (*read)(const TiXmlElement *, const char *, std::vector<uint32_t> &) = ReadParamMultipleUnsigned;
    return ReadIntoArray(read, root, name, values, count);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count)
{
    bool (*read)(const TiXmlElement *, const char *, std::vector<uint16_t> &) = ReadParamMultipleUnsigned;
    return ReadIntoArray(read, root, name, values, count);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count)
{
    bool (*read)(const TiXmlElement *, const char *, std::vector<uint8_t> &) = ReadParamMultipleUnsigned;
    return ReadIntoArray(read, root, name, values, count);
}

bool GetParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values,
                             const TiXmlElement **found)
{
    return Reported(ReadParamMultipleStrings(root, name, values, found), name);
}

bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values)
{
    return Reported(ReadParamMultipleFloats(root, name, values), name);
}

bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count)
{
    return Reported(ReadParamMultipleFloats(root, name, values, count), name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values)
{
    return Reported(ReadParamMultipleUnsigned(root, name, values), name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values)
{
    return Reported(ReadParamMultipleUnsigned(root, name, values), name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values)
{
    return Reported(ReadParamMultipleUnsigned(root, name, values), name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count)
{
    return Reported(ReadParamMultipleUnsigned(root, name, values, count), name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count)
{
    return Reported(ReadParamMultipleUnsigned(root, name, values, count), name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count)
{
    return Reported(ReadParamMultipleUnsigned(root, name, values, count), name);
}

void WriteParamBlob(TiXmlElement *root, const char *name, const uint8_t *data, uint64_t size)
{
    // LinkEndChild takes ownership of each node in TinyXML, so neither new'd node is freed here.
    TiXmlElement *elem = new TiXmlElement(name);
    TiXmlText *text = new TiXmlText(Base64Encode(data, size, true));
    // TinyXML then writes the text as a CDATA section instead of as escaped character data.
    text->SetCDATA(true);
    elem->LinkEndChild(text);
    root->LinkEndChild(elem);
}

uint8_t *ReadParamBlob(const TiXmlElement *root, const char *name, uint64_t *size)
{
    for (const TiXmlElement *elem = root->FirstChildElement(); elem; elem = elem->NextSiblingElement()) {
        if (strcmp(elem->Value(), name) != 0)
            continue;
        // Only the first element of the name counts, even when it fails.
        const char *text = elem->GetText();
        // When the element has no text, the result is null and *size is not written.
        if (!text)
            return nullptr;
        // Both the array and *size come from Base64Decode, so a malformed text fails there.
        return Base64Decode(text, size);
    }
    return nullptr;
}

uint8_t *GetParamBlob(const TiXmlElement *root, const char *name, uint64_t *size)
{
    // Reported cannot be used because the result is a pointer, so null is tested directly and the
    // array is passed on unchanged.
    uint8_t *data = ReadParamBlob(root, name, size);
    if (!data)
        ReportCannotRead(name);
    return data;
}

} // namespace Utils
