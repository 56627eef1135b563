// A private temporary folder for one fuzzing process, removed at exit, with
// the few file helpers the fuzz targets need to lay out archive files and to
// see afterwards what a run wrote.
#ifndef FUZZ_FUZZWORKSPACE_H
#define FUZZ_FUZZWORKSPACE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

class FuzzWorkspace
{
public:
    static FuzzWorkspace &Get()
    {
        static FuzzWorkspace workspace;
        return workspace;
    }

    const std::string &Root() const { return root_; }
    std::string Path(const std::string &name) const { return root_ + "/" + name; }

    // Writes a file below the root, creating its folders.
    void Write(const std::string &name, const std::string &content) const
    {
        const std::filesystem::path path = Path(name);
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
            abort();
    }

    // An empty folder below the root for one run: whatever an earlier run
    // left there is gone.
    std::string FreshFolder(const std::string &name) const
    {
        const std::string path = Path(name);
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error || !std::filesystem::create_directories(path, error) || error)
            abort();
        return path;
    }

    // Every regular file below folder (given without a trailing separator;
    // relative path, '/' separated) with its
    // bytes; anything else found there (a link, a fifo) is listed with a
    // marker so that a comparison sees it.
    static std::map<std::string, std::string> Snapshot(const std::string &folder)
    {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            // The walk's paths all begin with folder and a separator.
            const std::string relative = it->path().generic_string().substr(folder.size() + 1);
            const auto status = it->symlink_status();
            if (std::filesystem::is_directory(status))
                continue;
            if (!std::filesystem::is_regular_file(status)) {
                files[relative] = std::string("\0<not a regular file>", 21);
                continue;
            }
            std::ifstream in(it->path(), std::ios::binary);
            files[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (error)
            abort();
        return files;
    }

    // A raw data record holding a small name table (ids 1 to 3).
    static std::string NameTableRecord()
    {
        std::string table = "_RNK0000";
        Put(table, 24);
        Put(table, 3);
        Put(table, 0);
        Put(table, 0);
        for (uint32_t id = 1; id <= 3; id++) {
            const std::string name = "\xEF\xBC\xBBname" + std::to_string(id) + "\xEF\xBC\xBD";
            table += "IRNK0000";
            Put(table, static_cast<uint32_t>(24 + name.size() + 1));
            Put(table, id);
            Put(table, 1);
            Put(table, 24);
            table += name;
            table.push_back('\0');
        }
        std::string record = "IDRK";
        record += std::string(4, '\0');
        Put(record, static_cast<uint32_t>(48 + table.size()));
        Put(record, 0);
        Put(record, static_cast<uint32_t>(table.size()));
        Put(record, 0);
        Put(record, static_cast<uint32_t>(table.size()));
        Put(record, 0);
        Put(record, 0);
        Put(record, 9);
        Put(record, 0xBF6B52C7);
        Put(record, 0);
        return record + table;
    }

private:
    FuzzWorkspace()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor_fuzz_XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            abort();
        root_ = pattern;
    }

    ~FuzzWorkspace()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static void Put(std::string &out, uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<char>(value >> (8 * i)));
    }

    std::string root_;
};

#endif
