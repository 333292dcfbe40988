/*
 * Builds ASIO driver registrations in the real Windows registry for a test and takes them down
 * again. Each adding method first notes its driver subkey or class name in a list, then creates
 * keys or values through writeValue; the destructor walks both lists and deletes the trees. A
 * registration has two halves: a subkey under the ASIO key whose clsid value names a class, and
 * that class's InprocServer32 key, which holds the DLL path. Failed writes show up as gtest
 * failures, not as return values.
 */
#include "tests/support/driver_registry.h"

#include <gtest/gtest.h>

#include "capture_driver/capture_identity.h"
#include "tests/support/settings_registry.h"
#include "tests/support/test_support.h"

namespace {

const char* const kAsioKey = "software\\asio";

// Creates the key with any missing parents, or opens it if it exists. A null valueName means the
// key's default value, but with empty data as well nothing is written, which is how createKey
// makes a bare key. ASSERT_EQ returns from the function on failure, so it must stay void.
void writeValue(HKEY root, const std::string& path, const char* valueName, const RegistryData& data)
{
    HKEY key = nullptr;
    LONG created = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    ASSERT_EQ(created, ERROR_SUCCESS) << "creating " << path;
    if (valueName || !data.bytes.empty()) {
        LONG written = RegSetValueExA(key, valueName, 0, data.type, reinterpret_cast<const BYTE*>(data.bytes.data()),
                                      static_cast<DWORD>(data.bytes.size()));
        EXPECT_EQ(written, ERROR_SUCCESS) << "writing a value of " << path;
    }
    RegCloseKey(key);
}

void createKey(HKEY root, const std::string& path) { writeValue(root, path, nullptr, RegistryData{REG_SZ, ""}); }

bool keyExists(HKEY root, const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Keeps each name once: registerDriver sets two values under one subkey, yet the destructor
// deletes that subkey once.
void remember(std::vector<std::string>& list, const std::string& item)
{
    for (const std::string& known : list)
        if (known == item)
            return;
    list.push_back(item);
}

}  // namespace

// The terminator counts in the stored size, as REG_SZ expects: "abc" becomes 4 bytes. Even empty
// text is 1 byte, so writeValue still writes it.
RegistryData textData(const std::string& text) { return {REG_SZ, text + '\0'}; }

RegistryData binaryData(const std::string& bytes) { return {REG_BINARY, bytes}; }

// Must look before anything is added, since adding a driver creates the ASIO key itself.
DriverRegistry::DriverRegistry() : asioKeyExisted(keyExists(HKEY_LOCAL_MACHINE, kAsioKey)) {}

DriverRegistry::~DriverRegistry()
{
    for (const std::string& subkey : driverKeys)
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kAsioKey) + "\\" + subkey).c_str());
    if (!asioKeyExisted)
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAsioKey);
    for (const std::string& name : classKeys) RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + name).c_str());
}

void DriverRegistry::addDriverKey(const std::string& subkey)
{
    remember(driverKeys, subkey);
    createKey(HKEY_LOCAL_MACHINE, std::string(kAsioKey) + "\\" + subkey);
}

void DriverRegistry::setDriverValue(const std::string& subkey, const char* valueName, const RegistryData& data)
{
    remember(driverKeys, subkey);
    writeValue(HKEY_LOCAL_MACHINE, std::string(kAsioKey) + "\\" + subkey, valueName, data);
}

void DriverRegistry::addClassKey(const std::string& name)
{
    remember(classKeys, name);
    createKey(HKEY_CLASSES_ROOT, "CLSID\\" + name);
}

void DriverRegistry::addServerKey(const std::string& name)
{
    remember(classKeys, name);
    createKey(HKEY_CLASSES_ROOT, "CLSID\\" + name + "\\InprocServer32");
}

void DriverRegistry::setServerPath(const std::string& name, const std::string& path)
{
    remember(classKeys, name);
    writeValue(HKEY_CLASSES_ROOT, "CLSID\\" + name + "\\InprocServer32", nullptr, textData(path));
}

void DriverRegistry::registerDriver(const std::string& subkey, const std::string& clsidText,
                                    const std::string& description, const std::string& serverPath)
{
    setDriverValue(subkey, "clsid", textData(clsidText));
    setDriverValue(subkey, "description", textData(description));
    setServerPath(clsidText, serverPath);
}

// The subkey stays in driverKeys; the destructor's second delete then finds nothing, and its
// result is ignored.
void DriverRegistry::removeDriverKey(const std::string& subkey)
{
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kAsioKey) + "\\" + subkey).c_str()), ERROR_SUCCESS)
        << "removing " << subkey;
}

bool registerCaptureDriverAsLast(DriverRegistry& registry)
{
    registry.registerDriver(kCaptureAsioName, kCaptureAsioClsidText, kCaptureAsioName, binFolder() + "CaptureAsio.dll");
    return storeSettingString("Last ASIO", kCaptureAsioName);
}

bool asioKeyExists() { return keyExists(HKEY_LOCAL_MACHINE, kAsioKey); }

// Counts direct subkeys, whoever made them; a key that cannot be opened gives 0.
int registeredDriverKeyCount()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD subkeys = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    return static_cast<int>(subkeys);
}
