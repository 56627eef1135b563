// The extract menu: every entry, the entries of one type, or one entry chosen
// by name or typed file id; and the output folders derived from the index path.
#ifndef VELMOR_EXTRACT_MENU_H
#define VELMOR_EXTRACT_MENU_H

#include <cstdint>
#include <string>

class RdbFile;

// 0 when the chosen option ran to its end, -1 when it stopped early.
int extract_menu(RdbFile &rdb, const std::string &rdb_path);

// True when `text` is a typed file id ("0x" in either case, then up to 8
// hexadecimal digits, optionally followed by '.' and anything); the id is then
// stored in *file_id.
bool get_hex_name(const std::string &text, uint32_t *file_id);

// "./" for an index path without '/', else the part before its last separator.
std::string get_base_folder(const std::string &rdb_path);
// The folder of bulk extraction, beside the index and named after it, with '/'.
std::string get_bulk_folder(const std::string &rdb_path);
// The index's own folder, with '/'.
std::string get_single_file_folder(const std::string &rdb_path);

#endif
