// A fresh temporary folder for one test, removed with everything in it when
// the object goes away.
#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <cstdint>
#include <string>
#include <vector>

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The folder's path, without a trailing '/'.
    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

    // Small file helpers for fixtures (parent folders are created).
    void write(const std::string &name, const std::string &content) const;
    void write(const std::string &name, const std::vector<uint8_t> &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

#endif
