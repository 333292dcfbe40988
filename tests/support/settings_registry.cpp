#include "tests/support/settings_registry.h"

#include <cstring>

const char kSettingsKeyPath[] = "Software\\Quovix software\\Zendry\\Lumbra";

namespace {

// The keys above the settings key that creating it may have made, innermost first.
const char* const kParentKeys[] = {"Software\\Quovix software\\Zendry", "Software\\Quovix software"};

// Opens the key if it exists and creates it otherwise, missing parents included. The caller must
// close the handle; null means failure.
HKEY createKey()
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool storeValue(const char* valueName, DWORD type, const void* data, DWORD size)
{
    HKEY key = createKey();
    if (key == nullptr)
        return false;
    LONG result = RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

}  // namespace

void deleteSettingsKey()
{
    // The result is ignored because a missing key is already the wanted state.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
    // RegDeleteKey refuses a key that still has subkeys, so other keys survive.
    for (const char* parent : kParentKeys) RegDeleteKeyA(HKEY_LOCAL_MACHINE, parent);
}

bool storeSettingDword(const char* valueName, DWORD value)
{
    return storeValue(valueName, REG_DWORD, &value, sizeof(value));
}

bool storeSettingString(const char* valueName, const std::string& text)
{
    // size() leaves out the terminating zero, so "abc" is stored as 3 bytes.
    return storeValue(valueName, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
}

bool storeSettingMultiString(const char* valueName, const std::vector<std::string>& texts)
{
    std::string list;
    for (const std::string& text : texts) list += text + '\0';
    list += '\0';
    return storeValue(valueName, REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size()));
}

std::optional<std::vector<std::string>> storedSettingMultiString(const char* valueName)
{
    char list[4096] = {};
    DWORD size = sizeof list - 2;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, valueName, RRF_RT_REG_MULTI_SZ, nullptr, list, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const char* text = list; *text != '\0'; text += std::strlen(text) + 1) texts.push_back(text);
    return texts;
}

bool createSettingsKey()
{
    HKEY key = createKey();
    if (key == nullptr)
        return false;
    RegCloseKey(key);
    return true;
}

// The type filter makes a value of another type count as missing too.
std::optional<DWORD> storedSettingDword(const char* valueName)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, valueName, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<std::string> storedSettingString(const char* valueName)
{
    // RegGetValueA adds the terminating zero that the stored text may lack, so the buffer must
    // have room for it. Text that does not fit gives nothing, not a shortened string.
    char text[256] = {};
    DWORD size = sizeof text;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, valueName, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::string(text);
}
