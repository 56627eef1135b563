// Text as text: trimming, blank tests, ASCII case folding, prefix and suffix tests, replacement.
// Everything works byte by byte; no locale is consulted.
#ifndef BRISVEL_UTILS_STRING_H
#define BRISVEL_UTILS_STRING_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Utils {

// Removes blank bytes (0x00 to 0x20) from the chosen ends; an all-blank text is left as it is.
void TrimString(std::string &text, bool left = true, bool right = true);
// True when no byte is above 0x20 (also for the empty text).
bool IsEmptyString(const std::string &text);

std::string ToLowerCase(const std::string &text);
std::string ToUpperCase(const std::string &text);

bool IsAlphaNumeric(const std::string &text);
bool HasOnlyDigits(const std::string &text);

bool BeginsWith(const std::string &text, const std::string &prefix, bool case_sensitive = true);
bool EndsWith(const std::string &text, const std::string &suffix, bool case_sensitive = true);

// Replaces every occurrence of search, left to right; inserted text is never searched again.
void Replace(std::string &text, const std::string &search, const std::string &replacement);

} // namespace Utils

#endif
