/*
 * Copies extended attributes from a source file onto an open file descriptor. The xattr calls are
 * used in two steps: first ask for the size, then read. ReadAttributes fills an ExtendedAttributes
 * from any pair of list and get callables. ReadExtendedAttributes gives it descriptor-based calls
 * and CarryExtendedAttributes gives it path-based calls. GiveExtendedAttributes then makes the
 * target match: it removes names the source lacks, then sets each value that differs. A source
 * without attribute support is recorded as none_here, so the target is left untouched rather than
 * stripped.
 */
#include "platform_posix_attributes.h"

#include <algorithm>
#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>
#include <vector>

namespace {

// ENOTSUP and ENOSYS mean the filesystem or kernel offers no attributes, which callers treat as an
// empty result instead of a failure.
bool NoAttributesHere(int error)
{
    return error == ENOTSUP || error == ENOSYS;
}

// Reads a list of names or a value whose size is asked first, again when it
// grew between the two calls. The system caps both at 64 KiB.
template <class Read>
bool ReadSized(Read read, std::string &out)
{
    // Four tries bound the retries when the data keeps growing between the size query and the
    // read; each ERANGE starts over with a fresh size.
    for (int attempt = 0; attempt < 4; attempt++) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return false;
        out.assign(static_cast<size_t>(size), '\0');
        // An empty list or value returns at once without a second call.
        if (size == 0)
            return true;
        const ssize_t got = read(&out[0], out.size());
        if (got >= 0) {
            // got can be smaller than the queried size if the data shrank meanwhile, so the string
            // is cut to what was read.
            out.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false; // errno is ERANGE
}

// Each name ends with a NUL, e.g. "a\0b\0" gives {"a","b"}; empty pieces are skipped, and a
// missing final NUL still yields the last name.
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

// Reads the names list_source gives and each value get_source gives for it.
template <class List, class Get>
bool ReadAttributes(List list_source, Get get_source, platform_posix::ExtendedAttributes &out)
{
    out = platform_posix::ExtendedAttributes();
    std::string source_list;
    if (!ReadSized(list_source, source_list)) {
        // Without support this returns true with no values; any other error returns false.
        out.none_here = NoAttributesHere(errno);
        return out.none_here;
    }
    for (const std::string &name : SplitNames(source_list)) {
        std::string value;
        if (!ReadSized([&](char *buffer, size_t size) { return get_source(name.c_str(), buffer, size); }, value)) {
            if (errno == ENODATA)
                continue; // removed since the listing
            return false;
        }
        out.values.emplace_back(name, std::move(value));
    }
    return true;
}

} // namespace

bool platform_posix::ReadExtendedAttributes(int fd, ExtendedAttributes &out)
{
    return ReadAttributes([fd](char *buffer, size_t size) { return flistxattr(fd, buffer, size); },
                          [fd](const char *name, char *buffer, size_t size) {
                              return fgetxattr(fd, name, buffer, size);
                          },
                          out);
}

bool platform_posix::GiveExtendedAttributes(const ExtendedAttributes &attributes, int fd)
{
    if (attributes.none_here)
        return true;
    std::string own_list;
    // A target that cannot list succeeds only when nothing must be written and it lacks attribute
    // support.
    if (!ReadSized([&](char *buffer, size_t size) { return flistxattr(fd, buffer, size); }, own_list))
        return attributes.values.empty() && NoAttributesHere(errno);

    for (const std::string &name : SplitNames(own_list)) {
        const bool wanted = std::any_of(attributes.values.begin(), attributes.values.end(),
                                        [&name](const std::pair<std::string, std::string> &a) { return a.first == name; });
        // ENODATA means the name is already gone, which counts as removed.
        if (!wanted && fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    for (const auto &attribute : attributes.values) {
        const std::string &name = attribute.first;
        std::string own;
        // One the new file has already (its security label, mostly) is left
        // alone: setting it may need a privilege that an equal value does not.
        if (ReadSized([&](char *buffer, size_t size) { return fgetxattr(fd, name.c_str(), buffer, size); }, own) &&
            own == attribute.second)
            continue;
        // Flags of 0 let fsetxattr either create or replace the attribute.
        if (fsetxattr(fd, name.c_str(), attribute.second.data(), attribute.second.size(), 0) != 0)
            return false;
    }
    return true;
}

bool platform_posix::CarryExtendedAttributes(const std::string &source_path, int fd)
{
    const char *source = source_path.c_str();
    ExtendedAttributes attributes;
    if (!ReadAttributes([source](char *buffer, size_t size) { return listxattr(source, buffer, size); },
                        [source](const char *name, char *buffer, size_t size) {
                            return getxattr(source, name, buffer, size);
                        },
                        attributes))
        return false;
    return GiveExtendedAttributes(attributes, fd);
}
