// Registry values addressed by one "key\\path\\value" text.
#include "UtilsSystem.h"

#include "UtilsPath.h"

#include <cstring>

namespace Utils {

namespace {

constexpr size_t kStringRoom = 256;

// Splits a registry value path into key path and value name; false when it has no separator.
bool SplitValuePath(const std::string &path, std::string &key_path, std::string &value_name)
{
    std::string windows = WindowsPath(path);
    size_t last = windows.rfind('\\');
    if (last == std::string::npos)
        return false;
    key_path = windows.substr(0, last);
    value_name = windows.substr(last + 1);
    return true;
}

// The value name as the system takes it: null selects the default value.
const char *ValueNameArgument(const std::string &value_name)
{
    return value_name.empty() ? nullptr : value_name.c_str();
}

// Closes the key on every way out.
class OpenKey
{
public:
    OpenKey() = default;
    ~OpenKey()
    {
        if (key_)
            platform::RegistryCloseKey(key_);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;
    platform::RegistryKey *out() { return &key_; }
    platform::RegistryKey get() const { return key_; }

private:
    platform::RegistryKey key_ = nullptr;
};

} // namespace

bool GetRegistryValueBinary(platform::RegistryKey root, const std::string &path, void *buffer,
                            uint64_t size)
{
    std::string key_path, value_name;
    if (!SplitValuePath(path, key_path, value_name))
        return false;
    if (size > UINT32_MAX)
        return false; // the system counts in 32 bits and holds no value that large
    OpenKey key;
    if (!platform::RegistryOpenKey(root, key_path, key.out()))
        return false;
    uint32_t count = static_cast<uint32_t>(size);
    if (!platform::RegistryQueryValue(key.get(), ValueNameArgument(value_name), nullptr, buffer, &count))
        return false;
    return count == size;
}

bool SetRegistryValueBinary(platform::RegistryKey root, const std::string &path, const void *data,
                            uint64_t size)
{
    std::string key_path, value_name;
    if (!SplitValuePath(path, key_path, value_name))
        return false;
    if (size > UINT32_MAX)
        return false;
    OpenKey key;
    if (!platform::RegistryCreateKey(root, key_path, key.out()))
        return false;
    return platform::RegistrySetValue(key.get(), ValueNameArgument(value_name),
                                      platform::kRegistryTypeBinary, data,
                                      static_cast<uint32_t>(size));
}

bool GetRegistryValueString(platform::RegistryKey root, const std::string &path, std::string &text)
{
    std::string key_path, value_name;
    if (!SplitValuePath(path, key_path, value_name))
        return false;
    OpenKey key;
    if (!platform::RegistryOpenKey(root, key_path, key.out()))
        return false;
    char buffer[kStringRoom];
    uint32_t count = sizeof(buffer);
    uint32_t type = 0;
    if (!platform::RegistryQueryValue(key.get(), ValueNameArgument(value_name), &type, buffer, &count))
        return false;
    if (type != platform::kRegistryTypeString)
        return false;
    const char *end = static_cast<const char *>(memchr(buffer, 0, count));
    // A full buffer without a terminator holds a 256-byte text: it does not fit.
    if (!end && count == sizeof(buffer))
        return false;
    text.assign(buffer, end ? static_cast<size_t>(end - buffer) : count);
    return true;
}

} // namespace Utils
