#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // A random name, taken only when nothing has it yet: create_directory is
    // false for an existing entry. '/' separators on every platform, as the
    // library's own paths have them.
    const fs::path base = fs::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        snprintf(name, sizeof(name), "velmor_test_%08x%08x", static_cast<unsigned>(random()),
                 static_cast<unsigned>(random()));
        const fs::path candidate = base / name;
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, ec);
            path_ = candidate.generic_string();
            return;
        }
        if (ec)
            throw std::runtime_error("cannot create a temporary folder: " + ec.message());
    }
    throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(fs::u8path(path_), ec);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

void TempDir::write(const std::string &name, const std::string &content) const
{
    // Names are UTF-8, also where the system's code page is another.
    fs::path p = fs::u8path(file(name));
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void TempDir::write(const std::string &name, const std::vector<uint8_t> &content) const
{
    write(name, std::string(content.begin(), content.end()));
}

std::string TempDir::read(const std::string &name) const
{
    std::ifstream in(fs::u8path(file(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string &name) const
{
    return fs::exists(fs::u8path(file(name)));
}
