// System services: per-user and temporary paths, registry values, external programs, executable version.
// Each reports failure in its own way: GetTempFile gives "<NULL>", GetExeVersion 0.0, RunProgram -1,
// the registry functions false; only GetAppData prints.
#ifndef BRISVEL_UTILS_SYSTEM_H
#define BRISVEL_UTILS_SYSTEM_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace Utils {

// The per-user data folder named by APPDATA; prints and throws std::runtime_error when unset.
std::string GetAppData();
bool AppDataFileExists(const std::string &name);
std::string GetAppDataPath(std::string name);

// A name in the system's temporary folder with suffix appended; nothing is created.
std::string GetTempFile(const std::string &prefix, const std::string &suffix);
// A relative name of random digits and the extension (in "temp/" when asked) that no
// regular file has at the moment of the call.
std::string GetTempFileLocal(const std::string &extension, bool in_temp_folder);

// major + minor / 100 + third / 1000 of the file's fixed version information.
float GetExeVersion(const std::string &path);

// A registry value path is "key\\path\\value" ('/' also separates); a trailing
// separator names the key's default value.
bool GetRegistryValueBinary(platform::RegistryKey root, const std::string &path, void *buffer,
                            uint64_t size);
bool SetRegistryValueBinary(platform::RegistryKey root, const std::string &path, const void *data,
                            uint64_t size);
// A REG_SZ value of up to 255 bytes and its terminator; text is written on success only.
bool GetRegistryValueString(platform::RegistryKey root, const std::string &path, std::string &text);

// Runs program through the command interpreter; every argument arrives as one,
// whatever it holds. The interpreter's result.
int RunCmd(const std::string &program, const std::vector<std::string> &args);
// Runs program as a new process: -1 when it cannot be started, 0 when started and
// not waited for, else its exit code (-1 when that cannot be read).
int RunProgram(const std::string &program, const std::vector<std::string> &args, bool wait);

} // namespace Utils

#endif
