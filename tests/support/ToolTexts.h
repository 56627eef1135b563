// What the tool prints, as the end-to-end tests expect it, and the name an
// extracted entry gets from its id: one place for every test that drives it.
#ifndef VELMOR_TESTS_TOOL_TEXTS_H
#define VELMOR_TESTS_TOOL_TEXTS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tool_texts {

const std::string kMainMenu = "Select an option (enter number and press enter)\n"
                              "Press Ctrl-C whenever you want to quit the program.\n"
                              "1) Extract file(s)\n"
                              "2) Reimport file(s)\n";
const std::string kBack = "Press enter to go back to main menu. Ctrl-C to quit the program\n";
const std::string kReimportPrompt = "Drag here the file to reimport and press enter. You can also drag a directory "
                                    "if you want to reimport multiple files.\n";

// "0x%08x.g1m": the name under which an entry of the g1m type is extracted.
inline std::string IdName(uint32_t id)
{
    char name[32];
    snprintf(name, sizeof(name), "0x%08x.g1m", id);
    return name;
}

} // namespace tool_texts

#endif
