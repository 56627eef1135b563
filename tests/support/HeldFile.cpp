#include "HeldFile.h"

#include <cctype>

#include "TestPlatform.h"

#ifdef _WIN32
#include "platform_windows_api.h"

HeldFile::HeldFile(const std::string &path)
{
    std::wstring wide;
    int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return;
    wide.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length);
    // Reading is shared so that a program under test can still load the file;
    // every open for writing or deleting fails with a sharing violation.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        handle_ = handle;
}

void HeldFile::Release()
{
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

#else

HeldFile::HeldFile(const std::string &) {}

void HeldFile::Release()
{
    handle_ = nullptr;
}

#endif

HeldFile::~HeldFile()
{
    Release();
}

bool IsWineReplaceFileLeftover(const std::string &name)
{
    // "rf" and the low 16 bits of a number in hexadecimal without leading zeros.
    const std::string suffix = ".tmp";
    if (!test_platform::RunningUnderWine() || name.size() < 2 + 1 + suffix.size() ||
        name.size() > 2 + 4 + suffix.size() || name.compare(0, 2, "rf") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 2; i < name.size() - suffix.size(); i++) {
        if (!isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}
