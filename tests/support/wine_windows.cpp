/*
 * Detects Wine and, only there, switches its X11 driver to unmanaged windows through a registry
 * value in the current user's hive. SetUp notes what it added, and TearDown removes just that.
 */
#include "tests/support/wine_windows.h"

#include <windows.h>

namespace {

constexpr char kX11DriverKey[] = "Software\\Wine\\X11 Driver";
constexpr char kManagedValue[] = "Managed";

}  // namespace

bool runningUnderWine()
{
    // Wine's ntdll exports wine_get_version; the one in Windows does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void UnmanagedWineWindows::SetUp()
{
    if (!runningUnderWine())
        return;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kX11DriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        return;
    keyCreatedHere_ = disposition == REG_CREATED_NEW_KEY;
    // With no buffers passed, the query only tells whether the value exists.
    if (RegQueryValueExA(key, kManagedValue, nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND) {
        // sizeof counts the terminating zero, so 2 bytes are stored.
        static const char unmanaged[] = "N";
        setHere_ = RegSetValueExA(key, kManagedValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(unmanaged),
                                  sizeof(unmanaged)) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
}

void UnmanagedWineWindows::TearDown()
{
    if (setHere_)
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kX11DriverKey, kManagedValue);
    if (keyCreatedHere_)
        RegDeleteKeyA(HKEY_CURRENT_USER, kX11DriverKey);
    // Cleared so that a repeated SetUp and TearDown starts from a clean record.
    setHere_ = false;
    keyCreatedHere_ = false;
}
