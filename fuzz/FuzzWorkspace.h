// A private temporary folder for one fuzzing process, removed at exit, with
// the few file helpers the fuzz targets need to lay out archive files.
#ifndef FUZZ_FUZZWORKSPACE_H
#define FUZZ_FUZZWORKSPACE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class FuzzWorkspace
{
public:
    static FuzzWorkspace &Get()
    {
        static FuzzWorkspace workspace;
        return workspace;
    }

    std::string Path(const std::string &name) const { return root_ + "/" + name; }

    void Write(const std::string &name, const std::string &content) const
    {
        FILE *f = fopen(Path(name).c_str(), "wb");
        if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
            abort();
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
