// Read and write of the host's settings: named values of one registry key
// under HKEY_LOCAL_MACHINE, opened and closed around every single value.
#pragma once

#include <cstdint>

extern const char* const settingsKeyPath;

// Outcome of one read or write; the registry's own code travels apart, in
// SettingsOutcome.
enum class SettingsResult : std::int32_t {
    ok = 0,
    keyNotOpened,  // a read could not open the key, a write could not create it
    valueNotRead,  // missing, or its data does not fit
    valueNotWritten,
};

// The result's name, for boxes and test output.
const char* settingsResultText(SettingsResult result);

struct SettingsOutcome {
    SettingsResult result;
    // The failing registry call's code (ERROR_MORE_DATA also for a text that
    // leaves no room for its terminator), else 0.
    std::int32_t registryError;
};

struct SettingsStore {
    // Fills destination with a terminated text; leaves an empty text when the
    // value is missing or does not fit, and destination untouched when the
    // key cannot be opened.
    static SettingsOutcome readString(const char* subKey, const char* valueName, char* destination,
                                      std::uint32_t capacity);
    // Stores the text without its terminator.
    static SettingsOutcome writeString(const char* subKey, const char* valueName, const char* text);
    // 0 when the value is missing or longer than 4 bytes; destination untouched
    // when the key cannot be opened.
    static SettingsOutcome readDword(const char* subKey, const char* valueName, std::uint32_t* destination);
    static SettingsOutcome writeDword(const char* subKey, const char* valueName, const std::uint32_t* source);
    // A list of texts (REG_MULTI_SZ): each terminated, then an empty one.
    // *size gets the bytes read, 0 when the value is missing or does not fit;
    // both untouched when the key cannot be opened.
    static SettingsOutcome readMultiString(const char* subKey, const char* valueName, char* destination,
                                           std::uint32_t capacity, std::uint32_t* size);
    static SettingsOutcome writeMultiString(const char* subKey, const char* valueName, const char* list,
                                            std::uint32_t size);
};
