#include "base/ThreadName.h"

#include <windows.h>

#include <string>

// SetThreadDescription exists from Windows 10 1607 on; older systems simply
// keep their unnamed threads.
void nameCurrentThread(const char *name)
{
    using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return;
    auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set)
        return;
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    set(GetCurrentThread(), wide.c_str());
}
