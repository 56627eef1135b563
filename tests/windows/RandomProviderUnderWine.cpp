// Linked into every test executable of the Windows build. Wine unloads its
// cryptographic provider (rsaenh.dll) with the last context and loads it again
// for the next one, about 17 ms each time; the library acquires a context for
// every draw, as it must, so the random tests would take minutes. One
// reference held for the whole process keeps the provider loaded, as Windows
// itself does. The library's calls stay exactly the same.
#include "platform_windows_api.h"

namespace {

bool KeepProviderLoadedUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return false;
    return LoadLibraryA("rsaenh.dll") != nullptr;
}

const bool provider_kept = KeepProviderLoadedUnderWine();

} // namespace

// Whether the reference is held (keeps the initialiser from being unused).
bool velmor_random_provider_kept()
{
    return provider_kept;
}
