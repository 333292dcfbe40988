/*
 * Exercises the settings store against the real Windows registry, under HKEY_LOCAL_MACHINE, where
 * writing normally needs an elevated process. Each test starts with the test tree deleted, brings
 * the key into the state it needs through the store's own writes or raw registry calls, then
 * checks the returned outcome together with what landed in the destination. The two are checked
 * together because a missing key leaves the destination alone, while a value that can't be read
 * clears it.
 */
#include "app/settings_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/result_printers.h"

namespace {

// A key path of its own, three levels below a root that no other test uses,
// so the host's real settings are never touched and the first write must
// create every level.
constexpr char kTestKeyRoot[] = "Software\\LumbraSettingsTest";
// Must stay below kTestKeyRoot, the only tree the fixture deletes.
constexpr char kTestKey[] = "Software\\LumbraSettingsTest\\Quovix software\\Zendry\\Lumbra";

class SettingsStoreTest : public ::testing::Test {
protected:
    // Deleting beforehand clears what an interrupted run left behind. The result is ignored
    // because the tree is normally absent here.
    void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKeyRoot); }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKeyRoot); }

    // Bypasses the store so a test can choose the type and exact byte count. A terminator is
    // stored only if size counts it. A failed ASSERT leaves just this helper, and the calling test
    // runs on.
    static void storeRaw(const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kTestKey, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void createEmptyKey()
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kTestKey, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(SettingsStoreTest, MissingKeyLeavesBothDestinationsUntouched)
{
    // Neither starting value is empty or zero, so a cleared destination would show.
    char text[64] = "keep";
    std::uint32_t number = 48000;
    EXPECT_EQ(SettingsStore::readString(kTestKey, "Last ASIO", text, sizeof(text)).result,
              SettingsResult::keyNotOpened);
    EXPECT_EQ(SettingsStore::readDword(kTestKey, "SampleRate", &number).result, SettingsResult::keyNotOpened);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(number, 48000u);
}

TEST_F(SettingsStoreTest, MissingValueUnderAnExistingKeyGivesEmptyTextAndZero)
{
    createEmptyKey();
    char text[64] = "keep";
    std::uint32_t number = 48000;
    const SettingsOutcome textRead = SettingsStore::readString(kTestKey, "Last ASIO", text, sizeof(text));
    EXPECT_EQ(textRead.result, SettingsResult::valueNotRead);
    EXPECT_EQ(textRead.registryError, ERROR_FILE_NOT_FOUND);
    const SettingsOutcome numberRead = SettingsStore::readDword(kTestKey, "SampleRate", &number);
    EXPECT_EQ(numberRead.result, SettingsResult::valueNotRead);
    EXPECT_EQ(numberRead.registryError, ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(number, 0u);
}

TEST_F(SettingsStoreTest, FirstWriteCreatesTheWholeKeyPath)
{
    ASSERT_EQ(SettingsStore::writeString(kTestKey, "Last ASIO", "Capture ASIO").result, SettingsResult::ok);
    HKEY key = nullptr;
    // Opens rather than creates, so a path the write failed to make can't be hidden by the check
    // itself.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Last ASIO", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

struct TextCase {
    std::size_t length;
    bool storedWithTerminator;  // as other tools store REG_SZ
    bool readsWhole;            // else it reads as an empty text
};

TEST_F(SettingsStoreTest, TextsUpTo63CharactersReadBackWholeLongerOnesReadEmpty)
{
    // The limit comes from the 64-byte destination: 63 characters and a terminator fill it
    // exactly. 64 characters leave no room for the terminator, even when stored without one.
    const TextCase cases[] = {
        {0, false, true},    {1, false, true}, {63, false, true}, {64, false, false},
        {200, false, false}, {0, true, true},  {63, true, true},  {64, true, false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length
                                        << (c.storedWithTerminator ? " with terminator" : " without terminator"));
        std::string stored(c.length, 'n');
        if (c.storedWithTerminator)
            storeRaw("Last ASIO", REG_SZ, stored.c_str(), static_cast<DWORD>(c.length + 1));
        else
            ASSERT_EQ(SettingsStore::writeString(kTestKey, "Last ASIO", stored.c_str()).result, SettingsResult::ok);
        char text[64];
        // Filled without any zero byte, so the read must supply the terminator itself, even for a
        // text of length 0.
        std::memset(text, 'x', sizeof(text));
        const SettingsOutcome read = SettingsStore::readString(kTestKey, "Last ASIO", text, sizeof(text));
        EXPECT_EQ(std::string(text), c.readsWhole ? stored : std::string());
        EXPECT_EQ(read.result == SettingsResult::ok, c.readsWhole)
            << "result " << settingsResultText(read.result) << ", registry code " << read.registryError;
    }
}

TEST_F(SettingsStoreTest, NumberRoundTripsAndATextTypedValueReadsZero)
{
    const std::uint32_t rate = 96000;
    ASSERT_EQ(SettingsStore::writeDword(kTestKey, "SampleRate", &rate).result, SettingsResult::ok);
    std::uint32_t read = 0;
    EXPECT_EQ(SettingsStore::readDword(kTestKey, "SampleRate", &read).result, SettingsResult::ok);
    EXPECT_EQ(read, 96000u);

    // Eight bytes can't fit the four of a std::uint32_t, hence ERROR_MORE_DATA below. The mask
    // starts at 7 to show that the failed read zeroes it.
    storeRaw("midiports", REG_SZ, "12345678", 8);
    std::uint32_t mask = 7;
    EXPECT_EQ(SettingsStore::readDword(kTestKey, "midiports", &mask).registryError, ERROR_MORE_DATA);
    EXPECT_EQ(mask, 0u);
}

}  // namespace
