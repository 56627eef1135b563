// The version number of an executable or library file.
#include "UtilsSystem.h"

#include <cstring>
#include <memory>

namespace Utils {

namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
// VS_FIXEDFILEINFO: signature, structure version, then the file version's
// most and least significant halves.
constexpr size_t kFixedInfoSize = 52;
constexpr size_t kVersionMsOffset = 8;
constexpr size_t kVersionLsOffset = 12;

uint32_t ReadLe32(const uint8_t *p)
{
    uint32_t value;
    memcpy(&value, p, sizeof(value)); // the block is in the machine's (little-endian) order
    return value;
}

} // namespace

float GetExeVersion(const std::string &path)
{
    uint32_t size = platform::GetFileVersionInfoSize(path);
    if (size == 0)
        return 0.0f;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    if (!platform::GetFileVersionInfo(path, size, block.get()))
        return 0.0f;

    const void *value = nullptr;
    uint32_t length = 0;
    // A value shorter than the fixed information cannot be read as one.
    if (!platform::QueryRootVersionValue(block.get(), size, &value, &length) ||
        length < kFixedInfoSize)
        return 0.0f;
    const uint8_t *info = static_cast<const uint8_t *>(value);
    if (ReadLe32(info) != kFixedInfoSignature)
        return 0.0f;

    uint32_t most = ReadLe32(info + kVersionMsOffset);
    uint32_t least = ReadLe32(info + kVersionLsOffset);
    float major = static_cast<float>(most >> 16);
    float minor = static_cast<float>(most & 0xFFFF);
    float third = static_cast<float>(least >> 16);
    return (major + minor / 100.0f) + third / 1000.0f;
}

} // namespace Utils
