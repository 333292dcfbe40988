/*
 * Moves single values between the caller's buffers and the registry. Every store method goes
 * through readValue or writeValue, which open or create the key, make one registry call, close the
 * key and turn the code into a SettingsOutcome. No state is kept between calls. A key that does
 * not open leaves the caller's preset default standing, while a value that cannot be read gives an
 * empty text, 0 or a size of 0.
 */
#include "app/settings_store.h"

#include <windows.h>

#include <cstring>

const char* const settingsKeyPath = "Software\\Quovix software\\Zendry\\Lumbra";

namespace {

// Both reads ask for full access, as the stored key has always been opened.
LONG openSettingsKey(const char* subKey, HKEY* key)
{
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS, key);
}

// The caller passes the failure that fits its step; it is used only when the registry code is an
// error.
SettingsOutcome outcome(SettingsResult failure, LONG registryCode)
{
    if (registryCode == ERROR_SUCCESS)
        return {SettingsResult::ok, 0};
    return {failure, static_cast<std::int32_t>(registryCode)};
}

SettingsOutcome writeValue(const char* subKey, const char* valueName, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so a first write needs no preparation.
    LONG result = RegCreateKeyA(HKEY_LOCAL_MACHINE, subKey, &key);
    if (result != ERROR_SUCCESS)
        return outcome(SettingsResult::keyNotOpened, result);
    result = RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return outcome(SettingsResult::valueNotWritten, result);
}

// size: the destination's capacity in, the bytes read out. A key that does
// not open leaves the destination as it was.
SettingsOutcome readValue(const char* subKey, const char* valueName, void* destination, DWORD* size)
{
    HKEY key = nullptr;
    LONG result = openSettingsKey(subKey, &key);
    if (result != ERROR_SUCCESS)
        return outcome(SettingsResult::keyNotOpened, result);
    // The value's type is not asked for, so data of another type is accepted if it fits.
    result = RegQueryValueExA(key, valueName, nullptr, nullptr, static_cast<BYTE*>(destination), size);
    RegCloseKey(key);
    return outcome(SettingsResult::valueNotRead, result);
}

}  // namespace

const char* settingsResultText(SettingsResult result)
{
    switch (result) {
    case SettingsResult::ok:
        return "ok";
    case SettingsResult::keyNotOpened:
        return "keyNotOpened";
    case SettingsResult::valueNotRead:
        return "valueNotRead";
    case SettingsResult::valueNotWritten:
        return "valueNotWritten";
    }
    return "unknown SettingsResult";
}

SettingsOutcome SettingsStore::readString(const char* subKey, const char* valueName, char* destination,
                                          std::uint32_t capacity)
{
    // The host stores texts without a terminator, other writers (and Wine's
    // registry) with one: take up to capacity bytes and accept the data when
    // it either ends in its own terminator or leaves room for ours.
    DWORD size = capacity;
    SettingsOutcome read = readValue(subKey, valueName, destination, &size);
    // With capacity 4, "abcd" unterminated is refused here, "abc" with its terminator passes, and
    // "abc" without one gets it at index 3.
    if (read.result == SettingsResult::ok && size == capacity && destination[size - 1] != '\0')
        read = outcome(SettingsResult::valueNotRead, ERROR_MORE_DATA);
    // The test for size 0 comes first, or an empty value would index before the buffer.
    if (read.result == SettingsResult::ok && (size == 0 || destination[size - 1] != '\0'))
        destination[size] = '\0';
    // Also clears the text refused above, so no unterminated data stays behind.
    if (read.result == SettingsResult::valueNotRead)
        destination[0] = '\0';
    return read;
}

SettingsOutcome SettingsStore::writeString(const char* subKey, const char* valueName, const char* text)
{
    return writeValue(subKey, valueName, REG_SZ, text, static_cast<DWORD>(std::strlen(text)));
}

SettingsOutcome SettingsStore::readDword(const char* subKey, const char* valueName, std::uint32_t* destination)
{
    DWORD size = sizeof(*destination);
    const SettingsOutcome read = readValue(subKey, valueName, destination, &size);
    if (read.result == SettingsResult::valueNotRead)
        *destination = 0;
    return read;
}

SettingsOutcome SettingsStore::writeDword(const char* subKey, const char* valueName, const std::uint32_t* source)
{
    return writeValue(subKey, valueName, REG_DWORD, source, sizeof(*source));
}

SettingsOutcome SettingsStore::readMultiString(const char* subKey, const char* valueName, char* destination,
                                               std::uint32_t capacity, std::uint32_t* size)
{
    DWORD bytes = capacity;
    const SettingsOutcome read = readValue(subKey, valueName, destination, &bytes);
    // When the data does not fit, bytes holds the size needed, say 300 for a capacity of 256, so
    // it must not be passed on.
    if (read.result != SettingsResult::keyNotOpened)
        *size = read.result == SettingsResult::ok ? bytes : 0;
    return read;
}

SettingsOutcome SettingsStore::writeMultiString(const char* subKey, const char* valueName, const char* list,
                                                std::uint32_t size)
{
    // The size comes from the caller because strlen would stop at the first text's terminator.
    return writeValue(subKey, valueName, REG_MULTI_SZ, list, size);
}
