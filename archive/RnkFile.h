// Reader of the archive's name tables (RNK tables of "IRNK0000" records that
// give a file id its list of names), and the name taken from a table string.
#ifndef ARCHIVE_RNKFILE_H
#define ARCHIVE_RNKFILE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "BaseFile.h"

class RnkFile : public BaseFile
{
public:
    RnkFile();
    ~RnkFile() override;

    void Reset();
    bool Load(const uint8_t *buf, uint64_t size) override;

    // Calls visit with each record's file id and strings (views into buf,
    // valid during the call), in table order; damaged records are left out.
    // False, visiting nothing, for a null buffer or one too short for a table.
    using RecordVisitor = std::function<void(uint32_t file_id, const std::vector<std::string_view> &strings)>;
    static bool ForEachRecord(const uint8_t *buf, uint64_t size, const RecordVisitor &visit);

    // Lets a test count the bytes that the search for the strings' ends looks
    // at (null: no counting).
    static void CountZeroSearchForTesting(uint64_t *bytes_looked_at);

    // File id to the strings of its record, in ascending file id order.
    std::map<uint32_t, std::vector<std::string>> records;
};

// The name inside a name-table string: the text between the full-width
// brackets U+FF3B and U+FF3D, or the whole string when it has no opening one.
std::string get_file_name(const std::string &s);
// The same, as a view into s.
std::string_view FileNameIn(std::string_view s);

#endif
