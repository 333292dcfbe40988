// ASIO driver registrations a test writes and removes again: subkeys of
// HKEY_LOCAL_MACHINE "software\asio" and keys under HKEY_CLASSES_ROOT "CLSID".
// Everything written is deleted when the object goes, so each test ends with
// the registry as it found it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Data of one registry value, written as given (a REG_SZ carries its
// terminator only when `bytes` ends in one).
struct RegistryData {
    DWORD type;
    std::string bytes;
};

RegistryData textData(const std::string& text);     // REG_SZ with its terminator
RegistryData binaryData(const std::string& bytes);  // REG_BINARY, no terminator

class DriverRegistry {
public:
    DriverRegistry();
    ~DriverRegistry();
    DriverRegistry(const DriverRegistry&) = delete;
    DriverRegistry& operator=(const DriverRegistry&) = delete;

    // "software\asio\<subkey>", with a value when `valueName` is given.
    void addDriverKey(const std::string& subkey);
    void setDriverValue(const std::string& subkey, const char* valueName, const RegistryData& data);

    // "CLSID\<name>", optionally its "InprocServer32" subkey, optionally that
    // subkey's default value.
    void addClassKey(const std::string& name);
    void addServerKey(const std::string& name);
    void setServerPath(const std::string& name, const std::string& path);

    // A complete registration as a driver installer writes it.
    void registerDriver(const std::string& subkey, const std::string& clsidText, const std::string& description,
                        const std::string& serverPath);
    // "software\asio\<subkey>" deleted, as an uninstaller does (the class key stays).
    void removeDriverKey(const std::string& subkey);

private:
    bool asioKeyExisted = false;
    std::vector<std::string> driverKeys;
    std::vector<std::string> classKeys;
};

// The capture driver built beside the tests, registered as its installer
// would, and stored as "Last ASIO", so that the next host start opens it.
bool registerCaptureDriverAsLast(DriverRegistry& registry);

// Number of subkeys of "software\asio" (0 when it does not exist).
int registeredDriverKeyCount();
bool asioKeyExists();

// A server file that exists on every Wine prefix.
constexpr const char* kExistingServerPath = "C:\\windows\\system32\\ole32.dll";
