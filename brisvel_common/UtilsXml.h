// XML parameters: one element per parameter, its text in the attribute "value".
// Writers append parameters to a parent element; readers find the first child
// element of a name (ReadParam*/ReadAttr* silently, GetParam* with a message on
// failure) and leave their output unchanged when they fail. Lists are items
// joined by ", "; blobs are framed Base64 in a CDATA section.
#ifndef BRISVEL_UTILS_XML_H
#define BRISVEL_UTILS_XML_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlHandle;

namespace Utils {

// ---- writers ----

void WriteParamString(TiXmlElement *root, const char *name, const std::string &value);
void WriteParamMultipleStrings(TiXmlElement *root, const char *name, const std::vector<std::string> &values);
void WriteParamUnsigned(TiXmlElement *root, const char *name, uint64_t value, bool as_hex = false);
void WriteParamSigned(TiXmlElement *root, const char *name, int64_t value);
void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint32_t> &values, bool as_hex = false);
void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint16_t> &values, bool as_hex = false);
void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint8_t> &values, bool as_hex = false);
void WriteParamFloat(TiXmlElement *root, const char *name, float value);
void WriteParamMultipleFloats(TiXmlElement *root, const char *name, const std::vector<float> &values);
void WriteParamGUID(TiXmlElement *root, const char *name, const uint8_t *guid);
void WriteParamBoolean(TiXmlElement *root, const char *name, bool value);
void WriteComment(TiXmlElement *root, const std::string &comment);

// ---- attribute readers ----

bool ReadAttrString(const TiXmlElement *elem, const char *name, std::string &str);
bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint32_t *value);
bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint64_t *value);
bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint16_t *value);
bool ReadAttrUnsigned(const TiXmlElement *elem, const char *name, uint8_t *value);
bool ReadAttrFloat(const TiXmlElement *elem, const char *name, float *value);

// ---- parameter readers ----

// `found`, when not null, receives the parameter's element.
bool ReadParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **found = nullptr);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value);
bool ReadParamSigned(const TiXmlElement *root, const char *name, int32_t *value);
bool ReadParamFloat(const TiXmlElement *root, const char *name, float *value);
// On a bad character the bytes decoded before it are already stored.
bool ReadParamGUID(const TiXmlElement *root, const char *name, uint8_t *value);
bool ReadParamBoolean(const TiXmlElement *root, const char *name, bool *value);

// The first name that yields a value wins; name1 and name2 must be given.
bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                        const char *name3 = nullptr, const char *name4 = nullptr,
                                        const char *name5 = nullptr);
bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                        const char *name3 = nullptr, const char *name4 = nullptr,
                                        const char *name5 = nullptr);
bool ReadParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                     const char *name3 = nullptr, const char *name4 = nullptr,
                                     const char *name5 = nullptr);

// ---- reporting readers: the same, plus a message on standard error ----

bool GetParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **found = nullptr);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value);
bool GetParamSigned(const TiXmlElement *root, const char *name, int32_t *value);
bool GetParamFloat(const TiXmlElement *root, const char *name, float *value);
bool GetParamGUID(const TiXmlElement *root, const char *name, uint8_t *value);

bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                       const char *name3 = nullptr, const char *name4 = nullptr,
                                       const char *name5 = nullptr);
bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                       const char *name3 = nullptr, const char *name4 = nullptr,
                                       const char *name5 = nullptr);
bool GetParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                    const char *name3 = nullptr, const char *name4 = nullptr,
                                    const char *name5 = nullptr);

// ---- locators ----

// The top-level element of that name among the handle node's child elements.
TiXmlElement *FindRoot(TiXmlHandle *handle, const std::string &name);
// Counts the child elements of that name; `first_elem`, when not null,
// receives the first of them (and keeps its value when there is none).
size_t GetElemCount(const TiXmlElement *root, const char *name, const TiXmlElement **first_elem = nullptr);

// ---- lists ----

// Splits `str` at each separator. With `skip_empty`, blank pieces are dropped
// and an empty text or exactly "NULL" gives no items. Pieces are trimmed of
// bytes 0x00-0x20, and "NULL" stands for the empty string. An empty separator
// string takes the whole text as one piece. Returns the number of items.
size_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, char separator, bool skip_empty);
size_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, const std::string &separator,
                          bool skip_empty);

// String lists keep the caller's vector when the value is missing; numeric
// lists empty it on entry and keep the items read before a rejected one. The
// array forms succeed only when the list has exactly `count` items, and touch
// the array only then.
bool ReadParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values,
                              const TiXmlElement **found = nullptr);
bool ReadAttrMultipleStrings(const TiXmlElement *elem, const char *name, std::vector<std::string> &values);
bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values);
bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count);

bool GetParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values,
                             const TiXmlElement **found = nullptr);
bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values);
bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count);

// ---- blobs ----

// A child element holding the framed Base64 of the bytes in a CDATA section.
void WriteParamBlob(TiXmlElement *root, const char *name, const uint8_t *data, uint64_t size);
// The decoded bytes of the first element of that name as a new[] array, or
// null. Read *size only with a non-null result.
uint8_t *ReadParamBlob(const TiXmlElement *root, const char *name, uint64_t *size);
uint8_t *GetParamBlob(const TiXmlElement *root, const char *name, uint64_t *size);

} // namespace Utils

#endif
