// The host's settings key, HKEY_LOCAL_MACHINE "Software\Quovix software\Zendry\Lumbra",
// as a test prepares and removes it. The path is spelled here on its own so a
// wrong path in the host shows up.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

extern const char kSettingsKeyPath[];

// Deletes the key with its values, then the parent keys that only held it.
void deleteSettingsKey();
bool storeSettingDword(const char* valueName, DWORD value);
// Stored as the host stores text: REG_SZ without the terminating zero.
bool storeSettingString(const char* valueName, const std::string& text);
// A DWORD value as stored, or nothing when it (or the key) is missing.
std::optional<DWORD> storedSettingDword(const char* valueName);
// A text value as stored, or nothing when it (or the key) is missing.
std::optional<std::string> storedSettingString(const char* valueName);
// A list of texts as REG_MULTI_SZ: each terminated, then an empty one.
bool storeSettingMultiString(const char* valueName, const std::vector<std::string>& texts);
// A multi-string value's texts, or nothing when it (or the key) is missing.
std::optional<std::vector<std::string>> storedSettingMultiString(const char* valueName);
// Creates the key without any value.
bool createSettingsKey();

// Deletes the settings key on construction and destruction, so a test starts
// from none and leaves none.
class ScopedSettingsKey {
public:
    ScopedSettingsKey() { deleteSettingsKey(); }
    ~ScopedSettingsKey() { deleteSettingsKey(); }
    ScopedSettingsKey(const ScopedSettingsKey&) = delete;
    ScopedSettingsKey& operator=(const ScopedSettingsKey&) = delete;
};
