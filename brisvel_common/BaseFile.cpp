#include "BaseFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "Utils.h"
#include "debug.h"
#include "platform.h"

namespace {

// TinyXML's error id for a file that cannot be opened.
constexpr int kTinyXmlOpenFileError = 2;

} // namespace

bool BaseFile::Load(const uint8_t *, uint64_t)
{
    return false;
}

bool BaseFile::LoadFromFile(const std::string &path, bool show_error)
{
    uint64_t size = 0;
    // The buffer is freed as soon as Load returns, so Load must copy anything it keeps rather than
    // keep pointers into buf.
    std::unique_ptr<uint8_t[]> buf(Utils::ReadFile(path, &size, show_error));
    if (!buf)
        return false;
    return Load(buf.get(), size);
}

TiXmlDocument *BaseFile::Decompile() const
{
    return nullptr;
}

bool BaseFile::Compile(TiXmlDocument *, bool)
{
    return false;
}

bool BaseFile::DecompileToFile(const std::string &path, bool show_error, bool build_path)
{
    std::unique_ptr<TiXmlDocument> doc(Decompile());
    if (!doc) {
        if (show_error)
            DebugPrintf("Decompilation of file \"%s\" failed.\n", path.c_str());
        return false;
    }

    // Missing folders are created only on request; otherwise SaveFile fails on a missing folder.
    if (build_path && !Utils::CreatePath(path, false)) {
        if (show_error)
            DebugPrintf("Cannot create path for file \"%s\"\n", path.c_str());
        return false;
    }

    if (!doc->SaveFile(path)) {
        if (show_error)
            DebugPrintf("Cannot create/write file \"%s\"\n", path.c_str());
        return false;
    }
    return true;
}

bool BaseFile::CompileFromFile(const std::string &path, bool show_error, bool compile_flag)
{
    // Opened here rather than by the XML reader, so that only a regular file is
    // read: a folder would have it size a buffer by no length, a pipe would
    // keep the open waiting for a writer.
    FILE *file = platform::OpenRegularFileForReading(path);
    if (!file) {
        if (show_error)
            DebugPrintf("Cannot open file \"%s\"\n", path.c_str());
        return false;
    }
    TiXmlDocument doc;
    // The document's value is set to the path, so it is named after its file.
    doc.SetValue(path);
    const bool loaded = doc.LoadFile(file);
    // The file is closed before Compile runs, so Compile works only on the parsed document.
    fclose(file);
    if (!loaded) {
        if (show_error) {
            // TinyXML's open-file error gets the plain "cannot open" message; any other error
            // reports TinyXML's description with row and column.
            if (doc.ErrorId() == kTinyXmlOpenFileError)
                DebugPrintf("Cannot open file \"%s\"\n", path.c_str());
            else
                DebugPrintf("Error parsing file \"%s\". This is what tinyxml has to say: %s. Row=%d, col=%d.\n",
                            path.c_str(), doc.ErrorDesc(), doc.ErrorRow(), doc.ErrorCol());
        }
        return false;
    }

    if (!Compile(&doc, compile_flag)) {
        if (show_error)
            DebugPrintf("Compilation of file \"%s\" failed.\n", path.c_str());
        return false;
    }
    return true;
}

uint8_t *BaseFile::Save(uint64_t *)
{
    return nullptr;
}

bool BaseFile::SaveToFile(const std::string &path, bool show_error, bool build_path)
{
    uint64_t size = 0;
    // Save must allocate its buffer with new[], because the array unique_ptr releases it with
    // delete[].
    std::unique_ptr<uint8_t[]> buf(Save(&size));
    if (!buf)
        return false;
    return Utils::WriteFileBool(path, buf.get(), size, show_error, build_path);
}

bool BaseFile::SmartLoad(const std::string &path, bool show_error, bool compile_flag)
{
    if (Utils::EndsWith(path, ".xml", false))
        return CompileFromFile(path, show_error, compile_flag);
    return LoadFromFile(path, show_error);
}

bool BaseFile::SmartSave(const std::string &path, bool show_error, bool build_path)
{
    if (Utils::EndsWith(path, ".xml", false))
        return DecompileToFile(path, show_error, build_path);
    return SaveToFile(path, show_error, build_path);
}

uint16_t BaseFile::val16(uint16_t value) const
{
    // The same call converts in both directions. With big_endian set, 0x1234 becomes 0x3412;
    // otherwise the value is returned unchanged.
    return big_endian ? __builtin_bswap16(value) : value;
}

uint32_t BaseFile::val32(uint32_t value) const
{
    return big_endian ? __builtin_bswap32(value) : value;
}

uint64_t BaseFile::val64(uint64_t value) const
{
    return big_endian ? __builtin_bswap64(value) : value;
}

float BaseFile::val_float(float value) const
{
    // memcpy moves the float's bit pattern into an integer without aliasing issues, so the swap
    // acts on the raw bytes.
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = val32(bits);
    memcpy(&value, &bits, sizeof(bits));
    return value;
}

void BaseFile::copy_float(void *dst, float value) const
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = val32(bits);
    // memcpy writes the 4 bytes to dst, so dst needs no alignment.
    memcpy(dst, &bits, sizeof(bits));
}
