// regsvr32 entry points: the registry entries a driver installer writes, so
// hosts find the driver under "software\asio" and COM finds its DLL.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <string>

#include "capture_driver/capture_identity.h"
#include "capture_driver/com_server.h"

namespace {

std::string driverKeyPath() { return std::string("software\\asio\\") + kCaptureAsioName; }

std::string clsidKeyPath() { return std::string("CLSID\\") + kCaptureAsioClsidText; }

// name null: the key's default value.
bool setStringValue(HKEY root, const std::string& keyPath, const char* name, const std::string& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG result =
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool deleteKeyTree(HKEY root, const std::string& keyPath)
{
    LONG result = RegDeleteTreeA(root, keyPath.c_str());
    if (result == ERROR_SUCCESS) {
        // RegDeleteTree empties the key; the key itself goes here.
        result = RegDeleteKeyA(root, keyPath.c_str());
    }
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

}  // namespace

STDAPI DllUnregisterServer()
{
    bool driverRemoved = deleteKeyTree(HKEY_LOCAL_MACHINE, driverKeyPath());
    bool classRemoved = deleteKeyTree(HKEY_CLASSES_ROOT, clsidKeyPath());
    return driverRemoved && classRemoved ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllRegisterServer()
{
    std::string modulePath = comServerModulePath();
    std::string inprocPath = clsidKeyPath() + "\\InprocServer32";
    bool registered = !modulePath.empty() &&
                      setStringValue(HKEY_CLASSES_ROOT, clsidKeyPath(), nullptr, kCaptureAsioName) &&
                      setStringValue(HKEY_CLASSES_ROOT, inprocPath, nullptr, modulePath) &&
                      setStringValue(HKEY_CLASSES_ROOT, inprocPath, "ThreadingModel", "Apartment") &&
                      setStringValue(HKEY_LOCAL_MACHINE, driverKeyPath(), "clsid", kCaptureAsioClsidText) &&
                      setStringValue(HKEY_LOCAL_MACHINE, driverKeyPath(), "description", kCaptureAsioName);
    if (registered)
        return S_OK;
    // Half a registration would list a driver that cannot be created.
    DllUnregisterServer();
    return SELFREG_E_CLASS;
}
