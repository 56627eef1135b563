// POSIX side of the platform seam: the registry, kept as a file-backed store.
// Under <config>/velmor_rdb/registry (config is XDG_CONFIG_HOME, else
// ~/.config) each predefined root is a folder, each key a folder inside its
// parent and each value a file "<name>.val" holding its type (32 bits,
// little-endian) and then its bytes. Names are folded to lower-case ASCII, so
// they compare ignoring case, and every byte but a-z, 0-9, '_' and '-' is
// written as %XX, so no name can lead out of the store or clash with a file
// of the store's own. Values are replaced by writing a temporary file and
// renaming it over the old one.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

struct platform::RegistryKeyObject
{
    std::string root_name;
    std::string relative; // encoded components joined by '/', empty for the root
    bool predefined;
    bool can_query;
    bool can_set;
};

namespace {

using platform::RegistryKeyObject;

RegistryKeyObject classes_root{"HKEY_CLASSES_ROOT", "", true, true, true};
RegistryKeyObject current_user{"HKEY_CURRENT_USER", "", true, true, true};
RegistryKeyObject local_machine{"HKEY_LOCAL_MACHINE", "", true, true, true};
RegistryKeyObject users{"HKEY_USERS", "", true, true, true};
RegistryKeyObject current_config{"HKEY_CURRENT_CONFIG", "", true, true, true};

constexpr const char kDefaultValueFile[] = "@.val"; // '@' never appears in an encoded name
constexpr const char kValueSuffix[] = ".val";

// The store's folder, read afresh so a changed environment takes effect.
bool StoreFolder(std::string &folder)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config && *config) {
        folder = config;
    } else {
        const char *home = getenv("HOME");
        if (!home || !*home)
            return false;
        folder = std::string(home) + "/.config";
    }
    folder += "/velmor_rdb/registry";
    return true;
}

std::string EncodeName(const std::string &name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// Splits a '\\'-separated key path into encoded components joined by '/'.
// An empty path is the key itself; an empty component is refused.
bool EncodeKeyPath(const std::string &subkey, std::string &encoded)
{
    encoded.clear();
    if (subkey.empty())
        return true;
    size_t start = 0;
    while (true) {
        size_t end = subkey.find('\\', start);
        std::string component = subkey.substr(start, end == std::string::npos ? end : end - start);
        if (component.empty())
            return false;
        if (!encoded.empty())
            encoded += '/';
        encoded += EncodeName(component);
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string JoinRelative(const std::string &parent, const std::string &child)
{
    if (parent.empty())
        return child;
    if (child.empty())
        return parent;
    return parent + "/" + child;
}

bool KeyFolder(const RegistryKeyObject &key, std::string &folder)
{
    if (!StoreFolder(folder))
        return false;
    folder += "/" + key.root_name;
    if (!key.relative.empty())
        folder += "/" + key.relative;
    return true;
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing folder of path, from the top.
bool MakeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    return IsFolder(path);
}

std::string ValueFile(const std::string &folder, const char *value_name)
{
    if (!value_name || !*value_name)
        return folder + "/" + kDefaultValueFile;
    return folder + "/" + EncodeName(value_name) + kValueSuffix;
}

struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool ReadFully(int fd, void *buffer, size_t count)
{
    uint8_t *out = static_cast<uint8_t *>(buffer);
    while (count > 0) {
        ssize_t got = read(fd, out, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFully(int fd, const void *buffer, size_t count)
{
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    while (count > 0) {
        ssize_t put = write(fd, in, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

platform::RegistryKey OpenKey(platform::RegistryKey root, const std::string &subkey, bool create)
{
    if (!root)
        return nullptr;
    std::string encoded;
    if (!EncodeKeyPath(subkey, encoded))
        return nullptr;
    std::unique_ptr<RegistryKeyObject> key(new RegistryKeyObject{
        root->root_name, JoinRelative(root->relative, encoded), false, !create, create});
    std::string folder;
    if (!KeyFolder(*key, folder))
        return nullptr;
    if (create ? !MakeFolders(folder) : !IsFolder(folder))
        return nullptr;
    return key.release();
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
    *key = OpenKey(root, subkey, false);
    return *key != nullptr;
}

bool RegistryCreateKey(RegistryKey root, const std::string &subkey, RegistryKey *key)
{
    *key = OpenKey(root, subkey, true);
    return *key != nullptr;
}

bool RegistryQueryValue(RegistryKey key, const char *value_name, uint32_t *type, void *buffer,
                        uint32_t *size)
{
    std::string folder;
    if (!key || !key->can_query || !KeyFolder(*key, folder))
        return false;
    FdCloser file{open(ValueFile(folder, value_name).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4)
        return false;
    uint64_t length = static_cast<uint64_t>(st.st_size) - 4;
    if (length > UINT32_MAX)
        return false;

    uint8_t type_bytes[4];
    if (!ReadFully(file.fd, type_bytes, sizeof(type_bytes)))
        return false;
    if (type)
        *type = static_cast<uint32_t>(type_bytes[0]) | (static_cast<uint32_t>(type_bytes[1]) << 8) |
                (static_cast<uint32_t>(type_bytes[2]) << 16) |
                (static_cast<uint32_t>(type_bytes[3]) << 24);
    uint32_t room = *size;
    *size = static_cast<uint32_t>(length);
    if (!buffer)
        return true; // a size query
    if (length > room)
        return false;
    return ReadFully(file.fd, buffer, static_cast<size_t>(length));
}

bool RegistrySetValue(RegistryKey key, const char *value_name, uint32_t type, const void *data,
                      uint32_t size)
{
    std::string folder;
    if (!key || !key->can_set || !KeyFolder(*key, folder) || !IsFolder(folder))
        return false;
    std::string target = ValueFile(folder, value_name);
    std::string temporary = folder + "/.tmp-XXXXXX"; // '.' never starts a name of the store
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    uint8_t type_bytes[4] = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
                             static_cast<uint8_t>(type >> 16), static_cast<uint8_t>(type >> 24)};
    bool written = WriteFully(fd, type_bytes, sizeof(type_bytes)) &&
                   (size == 0 || WriteFully(fd, data, size));
    if (close(fd) != 0)
        written = false;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void RegistryCloseKey(RegistryKey key)
{
    if (key && !key->predefined)
        delete key;
}

} // namespace platform
