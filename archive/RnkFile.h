// Reader of the archive's name tables (RNK tables of "IRNK0000" records that
// give a file id its list of names), and the name taken from a table string.
#ifndef ARCHIVE_RNKFILE_H
#define ARCHIVE_RNKFILE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BaseFile.h"

class RnkFile : public BaseFile
{
public:
    RnkFile();
    ~RnkFile() override;

    void Reset();
    bool Load(const uint8_t *buf, uint64_t size) override;

    // File id to the strings of its record, in ascending file id order.
    std::map<uint32_t, std::vector<std::string>> records;
};

// The name inside a name-table string: the text between the full-width
// brackets U+FF3B and U+FF3D, or the whole string when it has no opening one.
std::string get_file_name(const std::string &s);

#endif
