// Windows side of the platform seam: the registry, through the Reg* calls of advapi32.
#include "platform.h"

#include "platform_windows_api.h"

#include <new>

// A key as the seam hands it out: the system's handle, and whether it is one
// of the predefined roots (never closed).
struct platform::RegistryKeyObject
{
    HKEY handle;
    bool predefined;
};

namespace {

using platform::RegistryKeyObject;

// Objects with fixed addresses, so the seam's constants are ready before any
// other file's static initialisers run.
RegistryKeyObject classes_root{HKEY_CLASSES_ROOT, true};
RegistryKeyObject current_user{HKEY_CURRENT_USER, true};
RegistryKeyObject local_machine{HKEY_LOCAL_MACHINE, true};
RegistryKeyObject users{HKEY_USERS, true};
RegistryKeyObject current_config{HKEY_CURRENT_CONFIG, true};

// Null for an empty key path: the root itself.
const char *SubkeyArgument(const std::string &subkey)
{
    return subkey.empty() ? nullptr : subkey.c_str();
}

// The registry takes key names of up to 255 UTF-16 units, but not every
// implementation of it checks (Wine takes longer ones): each name of the path
// is measured here, in the units the system converts it to.
constexpr int kMaxKeyName = 255;

bool KeyNamesFit(const std::string &subkey)
{
    size_t start = 0;
    while (start <= subkey.size()) {
        size_t end = subkey.find('\\', start);
        if (end == std::string::npos)
            end = subkey.size();
        // A name of no more bytes than that has no more units either.
        const int bytes = static_cast<int>(end - start);
        if (bytes > kMaxKeyName &&
            MultiByteToWideChar(CP_ACP, 0, subkey.data() + start, bytes, nullptr, 0) > kMaxKeyName)
            return false;
        start = end + 1;
    }
    return true;
}

platform::RegistryKey WrapKey(HKEY handle)
{
    RegistryKeyObject *key = new (std::nothrow) RegistryKeyObject{handle, false};
    if (!key)
        RegCloseKey(handle);
    return key;
}

} // namespace

namespace platform {

const RegistryKey kRegistryClassesRoot = &classes_root;
const RegistryKey kRegistryCurrentUser = &current_user;
const RegistryKey kRegistryLocalMachine = &local_machine;
const RegistryKey kRegistryUsers = &users;
const RegistryKey kRegistryCurrentConfig = &current_config;

bool RegistryOpenKey(RegistryKey root, const std::string &subkey, RegistryKey *key)
{
    *key = nullptr;
    HKEY handle = nullptr;
    if (!root || !KeyNamesFit(subkey) ||
        RegOpenKeyExA(root->handle, SubkeyArgument(subkey), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return false;
    *key = WrapKey(handle);
    return *key != nullptr;
}

bool RegistryCreateKey(RegistryKey root, const std::string &subkey, RegistryKey *key)
{
    *key = nullptr;
    HKEY handle = nullptr;
    // Unlike the open call, this one takes no null subkey: "" is the root itself.
    if (!root || !KeyNamesFit(subkey) ||
        RegCreateKeyExA(root->handle, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    *key = WrapKey(handle);
    return *key != nullptr;
}

bool RegistryQueryValue(RegistryKey key, const char *value_name, uint32_t *type, void *buffer,
                        uint32_t *size)
{
    if (!key)
        return false;
    DWORD value_type = 0;
    DWORD count = *size;
    LONG result = RegQueryValueExA(key->handle, value_name, nullptr, type ? &value_type : nullptr,
                                   static_cast<BYTE *>(buffer), &count);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        return false;
    // The length is given back for a value too long for the buffer as well.
    *size = count;
    if (type)
        *type = value_type;
    return result == ERROR_SUCCESS;
}

bool RegistrySetValue(RegistryKey key, const char *value_name, uint32_t type, const void *data,
                      uint32_t size)
{
    return key && RegSetValueExA(key->handle, value_name, 0, type, static_cast<const BYTE *>(data), size) ==
                      ERROR_SUCCESS;
}

void RegistryCloseKey(RegistryKey key)
{
    if (!key || key->predefined)
        return;
    RegCloseKey(key->handle);
    delete key;
}

} // namespace platform
