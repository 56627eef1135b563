// An open stdio file that is closed when its owner goes, on every way out.
#ifndef BRISVEL_FILE_HANDLE_H
#define BRISVEL_FILE_HANDLE_H

#include <cstdio>
#include <memory>

struct FileCloser
{
    void operator()(FILE *file) const { fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

#endif
