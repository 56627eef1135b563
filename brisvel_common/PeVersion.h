// Reader of the version resource of Windows executables and libraries (PE
// files), for systems that have no version API of their own. Every offset
// taken from the file is checked before it is used.
#ifndef BRISVEL_PE_VERSION_H
#define BRISVEL_PE_VERSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PeVersion {

// The version resource (type RT_VERSION, name VS_VERSION_INFO) of the PE
// file at path, or of the image in memory; false when there is none or the
// file is not a well-formed PE file.
bool ReadVersionResource(const std::string &path, std::vector<uint8_t> &resource);
bool ReadVersionResource(const uint8_t *image, size_t size, std::vector<uint8_t> &resource);

// Finds the value of the root block "VS_VERSION_INFO" (the fixed file
// information) in a version resource: its offset from the block's start and
// its length. False when the block is malformed.
bool FindRootValue(const uint8_t *block, size_t size, size_t *offset, size_t *length);

} // namespace PeVersion

#endif
