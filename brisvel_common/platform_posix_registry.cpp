// POSIX side of the platform seam: the registry, kept as a file-backed store.
// Under <config>/velmor_rdb/registry (config is XDG_CONFIG_HOME, else
// ~/.config) each predefined root is a folder, each key a folder inside its
// parent and each value a file "<name>.val" holding its type (32 bits,
// little-endian) and then its bytes. Names are UTF-8, limited in UTF-16 units
// as the registry limits them. Names are folded to lower-case ASCII, so
// they compare ignoring case, and every byte but a-z, 0-9, '_' and '-' is
// written as %XX, so no name can lead out of the store or clash with a file
// of the store's own. A name whose encoded form would not fit a file name is
// stored as '#' and the SHA-1 of its folded form instead, with the folded name
// kept inside: in the file "#name" of a key's folder, and at the start of a
// value's file (its length, 32 bits little-endian, then the name, then the
// type and the bytes as above). Values are replaced by writing a temporary
// file and renaming it over the old one.
#include "platform.h"

#include "sha1.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
constexpr const char kKeyNameFile[] = "#name"; // never a hashed name: those are longer
// The registry's own limits, in UTF-16 units as it counts them.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxFileName = 255;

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

// The length of a UTF-8 name in UTF-16 units: two for a character beyond the
// BMP, one for any other, and one for each byte that is not valid UTF-8.
size_t Utf16Length(const std::string &name)
{
    size_t units = 0;
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        const size_t length = lead < 0x80                 ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 1;
        size_t valid = 1;
        while (valid < length && i + valid < name.size() &&
               (static_cast<unsigned char>(name[i + valid]) & 0xC0) == 0x80)
            valid++;
        if (valid < length) {
            i++; // a stray byte
            units++;
            continue;
        }
        i += length;
        units += length == 4 ? 2 : 1;
    }
    return units;
}

std::string FoldName(const std::string &name)
{
    std::string folded = name;
    for (char &c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string EncodeName(const std::string &name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : FoldName(name)) {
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

// '#' and the SHA-1 of the folded name, in hexadecimal: 41 characters.
std::string HashedName(const std::string &folded)
{
    sha1_context context;
    __SHA1_Init(&context);
    __SHA1_Update(&context, folded.data(), static_cast<uint32_t>(folded.size()));
    uint8_t digest[20];
    __SHA1_Final(&context, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hashed = "#";
    for (uint8_t byte : digest) {
        hashed += kHex[byte >> 4];
        hashed += kHex[byte & 15];
    }
    return hashed;
}

// One key of a path as the store holds it: its file name, and the folded name
// when that file name is a hash (else empty).
struct KeyComponent
{
    std::string file_name;
    std::string hashed_from;
};

// Splits a '\\'-separated key path into its components. An empty path is the
// key itself; an empty component, or one longer than the registry takes, is refused.
bool EncodeKeyPath(const std::string &subkey, std::vector<KeyComponent> &components)
{
    components.clear();
    if (subkey.empty())
        return true;
    size_t start = 0;
    while (true) {
        size_t end = subkey.find('\\', start);
        std::string component = subkey.substr(start, end == std::string::npos ? end : end - start);
        if (component.empty() || Utf16Length(component) > kMaxKeyName)
            return false;
        std::string encoded = EncodeName(component);
        if (encoded.size() <= kMaxFileName)
            components.push_back(KeyComponent{encoded, std::string()});
        else
            components.push_back(KeyComponent{HashedName(FoldName(component)), FoldName(component)});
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

// The file of a value, and the folded name it holds first when its file name
// is a hash (else empty). False for a name longer than the registry takes.
bool ValueFile(const std::string &folder, const char *value_name, std::string &file, std::string &hashed_from)
{
    hashed_from.clear();
    if (!value_name || !*value_name) {
        file = folder + "/" + kDefaultValueFile;
        return true;
    }
    const std::string name = value_name;
    if (Utf16Length(name) > kMaxValueName)
        return false;
    const std::string encoded = EncodeName(name);
    if (encoded.size() + strlen(kValueSuffix) <= kMaxFileName) {
        file = folder + "/" + encoded + kValueSuffix;
    } else {
        hashed_from = FoldName(name);
        file = folder + "/" + HashedName(hashed_from) + kValueSuffix;
    }
    return true;
}

void PutLe32(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLe32(const uint8_t *in)
{
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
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

// The whole of a small file; false when it cannot be read.
bool ReadSmallFile(const std::string &path, std::string &content)
{
    FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096)
        return false;
    content.assign(static_cast<size_t>(st.st_size), '\0');
    return ReadFully(file.fd, &content[0], content.size());
}

// Writes a file in one step (a head, then the data): a temporary beside it,
// renamed over it.
bool ReplaceFile(const std::string &folder, const std::string &target, const std::string &head,
                 const void *data = nullptr, size_t size = 0)
{
    std::string temporary = folder + "/.tmp-XXXXXX"; // '.' never starts a name of the store
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        return false;
    bool written = (head.empty() || WriteFully(fd, head.data(), head.size())) &&
                   (size == 0 || WriteFully(fd, data, size));
    if (close(fd) != 0)
        written = false;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A key folder under a hashed name must hold the name it was made for; a
// new one is given it.
bool CheckKeyName(const std::string &folder, const std::string &folded, bool create)
{
    std::string held;
    if (ReadSmallFile(folder + "/" + kKeyNameFile, held))
        return held == folded;
    return create && ReplaceFile(folder, folder + "/" + kKeyNameFile, folded);
}

platform::RegistryKey OpenKey(platform::RegistryKey root, const std::string &subkey, bool create)
{
    if (!root)
        return nullptr;
    std::vector<KeyComponent> components;
    if (!EncodeKeyPath(subkey, components))
        return nullptr;
    std::unique_ptr<RegistryKeyObject> key(
        new RegistryKeyObject{root->root_name, root->relative, false, !create, create});
    std::string folder;
    if (!KeyFolder(*key, folder))
        return nullptr;
    if (create ? !MakeFolders(folder) : !IsFolder(folder))
        return nullptr;
    for (const KeyComponent &component : components) {
        key->relative = JoinRelative(key->relative, component.file_name);
        folder += "/" + component.file_name;
        if (create ? !MakeFolders(folder) : !IsFolder(folder))
            return nullptr;
        if (!component.hashed_from.empty() && !CheckKeyName(folder, component.hashed_from, create))
            return nullptr;
    }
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
    std::string folder, path, hashed_from;
    if (!key || !key->can_query || !KeyFolder(*key, folder) ||
        !ValueFile(folder, value_name, path, hashed_from))
        return false;
    FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4)
        return false;
    uint64_t length = static_cast<uint64_t>(st.st_size) - 4;

    // Under a hashed name the file begins with the name it holds.
    if (!hashed_from.empty()) {
        uint8_t name_length[4];
        if (!ReadFully(file.fd, name_length, sizeof(name_length)) || GetLe32(name_length) != hashed_from.size() ||
            length < 4 + hashed_from.size())
            return false;
        std::string held(hashed_from.size(), '\0');
        if (!ReadFully(file.fd, &held[0], held.size()) || held != hashed_from)
            return false;
        length -= 4 + hashed_from.size();
    }
    if (length > UINT32_MAX)
        return false;

    uint8_t type_bytes[4];
    if (!ReadFully(file.fd, type_bytes, sizeof(type_bytes)))
        return false;
    if (type)
        *type = GetLe32(type_bytes);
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
    std::string folder, target, hashed_from;
    if (!key || !key->can_set || !KeyFolder(*key, folder) || !IsFolder(folder) ||
        !ValueFile(folder, value_name, target, hashed_from))
        return false;
    std::string content;
    if (!hashed_from.empty()) {
        // Never over a value of another name that happens to share the hash.
        std::string held;
        uint8_t name_length[4];
        FdCloser old{open(target.c_str(), O_RDONLY | O_CLOEXEC)};
        if (old.fd >= 0) {
            held.assign(hashed_from.size(), '\0');
            if (!ReadFully(old.fd, name_length, sizeof(name_length)) || GetLe32(name_length) != held.size() ||
                !ReadFully(old.fd, &held[0], held.size()) || held != hashed_from)
                return false;
        }
        PutLe32(name_length, static_cast<uint32_t>(hashed_from.size()));
        content.append(reinterpret_cast<const char *>(name_length), sizeof(name_length));
        content += hashed_from;
    }
    uint8_t type_bytes[4];
    PutLe32(type_bytes, type);
    content.append(reinterpret_cast<const char *>(type_bytes), sizeof(type_bytes));
    return ReplaceFile(folder, target, content, data, size);
}

void RegistryCloseKey(RegistryKey key)
{
    if (key && !key->predefined)
        delete key;
}

} // namespace platform
