// Root class of every file-format object: one life cycle (load and save from
// memory or files, the XML exchange form chosen by a ".xml" suffix) and the
// byte-order helpers that honour the object's endianness.
#ifndef BRISVEL_BASEFILE_H
#define BRISVEL_BASEFILE_H

#include <cstdint>
#include <string>
#include <vector>

class TiXmlDocument;

class BaseFile
{
public:
    virtual ~BaseFile() {}

    virtual bool Load(const uint8_t *buf, uint64_t size);
    virtual bool LoadFromFile(const std::string &path, bool show_error = false);
    virtual TiXmlDocument *Decompile() const;
    virtual bool Compile(TiXmlDocument *doc, bool compile_flag = false);
    virtual bool DecompileToFile(const std::string &path, bool show_error = true, bool build_path = false);
    virtual bool CompileFromFile(const std::string &path, bool show_error = true, bool compile_flag = false);
    virtual uint8_t *Save(uint64_t *psize);
    virtual bool SaveToFile(const std::string &path, bool show_error = true, bool build_path = false);

    bool SmartLoad(const std::string &path, bool show_error = true, bool compile_flag = false);
    bool SmartSave(const std::string &path, bool show_error = true, bool build_path = false);

    uint16_t val16(uint16_t value) const;
    uint32_t val32(uint32_t value) const;
    uint64_t val64(uint64_t value) const;
    float val_float(float value) const;
    void copy_float(void *dst, float value) const;

    // Offset tables and packed string tables (no bounds checks: the caller
    // guarantees that offsets and counts lie inside its buffer).
    uint8_t *GetOffsetPtr(const void *base, uint32_t offset, bool native = false) const;
    uint8_t *GetOffsetPtr(const void *base, const uint32_t *offsets_table, uint32_t idx, bool native = false) const;
    void ModTable(uint32_t *offsets, uint32_t count, int32_t delta);
    uint32_t GetHighestValueIdx(uint32_t *values, uint32_t count, bool native = false);
    const char *FindString(const char *list, const char *str, size_t num_elements);
    std::string GetString(const void *base, uint32_t offset, bool native = false) const;
    std::u16string GetString16(const void *base, uint32_t offset, bool native = false) const;
    std::string GetString16AsUtf8(const void *base, uint32_t offset, bool native = false) const;
    uint32_t GetStringOffset(uint32_t start_offset, const std::vector<std::string> &list, const std::string &str);
    uint8_t *WriteStringList(void *buf, const std::vector<std::string> &list);

protected:
    bool big_endian = false;
};

#endif
