// Folders and files through 16-bit-character paths, for names outside the
// system's code page. Each function behaves as its byte-string namesake in
// UtilsFile.h.
#ifndef BRISVEL_UTILS_WIDE_H
#define BRISVEL_UTILS_WIDE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

bool CreatePath(const std::u16string &path, bool create_last = false);
FILE *fopen_create_path(const std::u16string &path, const std::string &open_mode);
// Count of bytes written, all ones when the file cannot be opened. The old file stays as it was
// unless the whole new content was written.
uint64_t WriteFileST(const std::u16string &path, const void *buf, uint64_t size, bool show_error = true,
                     bool build_path = false);
bool WriteFileBool(const std::u16string &path, const void *buf, uint64_t size, bool show_error = true,
                   bool build_path = false);

} // namespace Utils

#endif
