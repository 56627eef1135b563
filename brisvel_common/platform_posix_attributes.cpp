#include "platform_posix_attributes.h"

#include <algorithm>
#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>
#include <vector>

namespace {

bool NoAttributesHere(int error)
{
    return error == ENOTSUP || error == ENOSYS;
}

// Reads a list of names or a value whose size is asked first, again when it
// grew between the two calls. The system caps both at 64 KiB.
template <class Read>
bool ReadSized(Read read, std::string &out)
{
    for (int attempt = 0; attempt < 4; attempt++) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return false;
        out.assign(static_cast<size_t>(size), '\0');
        if (size == 0)
            return true;
        const ssize_t got = read(&out[0], out.size());
        if (got >= 0) {
            out.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false; // errno is ERANGE
}

std::vector<std::string> SplitNames(const std::string &list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\0', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

bool platform_posix::CarryExtendedAttributes(const std::string &source_path, int fd)
{
    const char *source = source_path.c_str();
    std::string source_list, own_list;
    if (!ReadSized([&](char *buffer, size_t size) { return listxattr(source, buffer, size); }, source_list))
        return NoAttributesHere(errno);
    if (!ReadSized([&](char *buffer, size_t size) { return flistxattr(fd, buffer, size); }, own_list))
        return source_list.empty() && NoAttributesHere(errno);

    const std::vector<std::string> wanted = SplitNames(source_list);
    for (const std::string &name : SplitNames(own_list)) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && fremovexattr(fd, name.c_str()) != 0 &&
            errno != ENODATA)
            return false;
    }
    for (const std::string &name : wanted) {
        std::string value, own;
        if (!ReadSized([&](char *buffer, size_t size) { return getxattr(source, name.c_str(), buffer, size); },
                       value)) {
            if (errno == ENODATA)
                continue; // removed since the listing
            return false;
        }
        // One the new file has already (its security label, mostly) is left
        // alone: setting it may need a privilege that an equal value does not.
        if (ReadSized([&](char *buffer, size_t size) { return fgetxattr(fd, name.c_str(), buffer, size); }, own) &&
            own == value)
            continue;
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}
