// An open stdio file, or an open folder listing, that is closed when its owner
// goes, on every way out.
#ifndef BRISVEL_FILE_HANDLE_H
#define BRISVEL_FILE_HANDLE_H

#include <cstdio>
#include <memory>

#include "platform.h"

struct FileCloser
{
    void operator()(FILE *file) const { fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

struct DirListingCloser
{
    void operator()(platform::DirListing *listing) const { platform::CloseDirListing(listing); }
};
using DirListingHandle = std::unique_ptr<platform::DirListing, DirListingCloser>;

#endif
