#include "UtilsWide.h"

#include "UtilsEncoding.h"
#include "debug.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace Utils {

namespace {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

bool IsSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

bool IsSkipped(const std::u16string &component)
{
    return component.find_first_of(u"%:") != std::u16string::npos;
}

void ReportWriteFailure(const std::u16string &path, bool show_error, int error)
{
    if (show_error)
        DebugPrintf("Cannot open for overwrite/create, the file \"%s\"\nError given by the system: %s\n",
                    platform::WideTextForMessage(path).c_str(), strerror(error));
}

bool MakeFolder(const std::u16string &path)
{
    return platform::MakeFolderWide(path.c_str()) == 0 || errno == EEXIST;
}

// The write as _wfopen "wb" does it, for targets that cannot be replaced whole.
uint64_t WriteInPlace(const std::u16string &path, const void *buf, uint64_t size, bool show_error)
{
    FILE *file = platform::OpenFileWide(path.c_str(), u"wb");
    if (!file) {
        ReportWriteFailure(path, show_error, errno);
        return kAllOnes;
    }
    uint64_t count = size != 0 ? fwrite(buf, 1, static_cast<size_t>(size), file) : 0;
    if (fclose(file) != 0 && count == size) {
        // The data did not all reach the file after all.
        if (size == 0) {
            ReportWriteFailure(path, show_error, errno);
            return kAllOnes;
        }
        return 0;
    }
    return count;
}

// Writes into a new file beside the target and swaps it in only once every byte is
// on disk, so a failed write leaves the old file as it was.
uint64_t WriteReplacing(const std::u16string &path, const std::u16string &target, const void *buf,
                        uint64_t size, bool show_error)
{
    std::u16string temp_path;
    FILE *file = platform::CreateReplacementFileWide(target, temp_path);
    if (!file) // e.g. a folder that takes no new file: write as before
        return WriteInPlace(path, buf, size, show_error);

    uint64_t count = size != 0 ? fwrite(buf, 1, static_cast<size_t>(size), file) : 0;
    bool ok = count == size && platform::FlushToDisk(file);
    int error = errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !platform::ReplaceFileAtomicallyWide(temp_path, target)) {
        error = errno;
        platform::RemoveRegularFileWide(temp_path);
        ReportWriteFailure(path, show_error, error);
        errno = error;
        return kAllOnes;
    }
    if (ok)
        return count;

    platform::RemoveRegularFileWide(temp_path);
    errno = error;
    if (count != size)
        return count;
    if (size == 0) {
        ReportWriteFailure(path, show_error, error);
        return kAllOnes;
    }
    return 0; // written but not committed: nothing of it reached the target
}

} // namespace

bool CreatePath(const std::u16string &path, bool create_last)
{
    size_t component_start = 0;
    for (size_t pos = 0; pos < path.size(); pos++) {
        if (!IsSeparator(path[pos]))
            continue;

        // The component runs from the previous separator (included) to here.
        const std::u16string component = path.substr(component_start, pos - component_start);
        component_start = pos;

        // A leading separator: the root is there already.
        if (pos == 0)
            continue;
        // Drive letters and environment references are not folders to make.
        if (IsSkipped(component))
            continue;
        if (!MakeFolder(path.substr(0, pos)))
            return false;
    }

    if (create_last)
        return MakeFolder(path);
    return true;
}

FILE *fopen_create_path(const std::u16string &path, const std::string &open_mode)
{
    if (!CreatePath(path, false))
        return nullptr;
    return platform::OpenFileWide(path.c_str(), Utf8ToUcs2(open_mode).c_str());
}

uint64_t WriteFileST(const std::u16string &path, const void *buf, uint64_t size, bool show_error,
                     bool build_path)
{
    if (build_path && !CreatePath(path, false)) {
        ReportWriteFailure(path, show_error, errno);
        return kAllOnes;
    }

    std::u16string target;
    if (!platform::GetReplaceTargetWide(path, target))
        return WriteInPlace(path, buf, size, show_error);
    return WriteReplacing(path, target, buf, size, show_error);
}

bool WriteFileBool(const std::u16string &path, const void *buf, uint64_t size, bool show_error,
                   bool build_path)
{
    uint64_t count = WriteFileST(path, buf, size, show_error, build_path);
    if (count == kAllOnes)
        return false; // already reported
    if (count == size)
        return true;
    ReportWriteFailure(path, show_error, errno);
    return false;
}

} // namespace Utils
