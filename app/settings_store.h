// Read and write of the host's settings: named values of one registry key
// under HKEY_LOCAL_MACHINE, opened and closed around every single value.
// Results are registry error codes (0 on success).
#pragma once

#include <cstdint>

extern const char* const settingsKeyPath;

struct SettingsStore {
    // Fills destination with a terminated text; leaves an empty text when the
    // value is missing or does not fit, and destination untouched when the
    // key cannot be opened.
    static std::int32_t readString(const char* subKey, const char* valueName, char* destination,
                                   std::uint32_t capacity);
    // Stores the text without its terminator.
    static std::int32_t writeString(const char* subKey, const char* valueName, const char* text);
    // 0 when the value is missing or longer than 4 bytes; destination untouched
    // when the key cannot be opened.
    static std::int32_t readDword(const char* subKey, const char* valueName, std::uint32_t* destination);
    static std::int32_t writeDword(const char* subKey, const char* valueName, const std::uint32_t* source);
};
