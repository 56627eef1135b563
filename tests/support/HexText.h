// Bytes as lower-case hex text and back, for comparing digests and ciphertexts
// with published test vectors.
#ifndef TESTS_SUPPORT_HEXTEXT_H
#define TESTS_SUPPORT_HEXTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two lower-case hex digits per byte.
std::string Hex(const uint8_t *bytes, size_t length);

// The bytes that pairs of hex digits stand for; a trailing odd digit is ignored.
std::vector<uint8_t> FromHex(const std::string &text);

#endif
