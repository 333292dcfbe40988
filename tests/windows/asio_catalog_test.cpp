// The driver catalog against Wine's registry and COM: which registered drivers
// are listed and under which names and indices, how driver objects are
// created, loaded by name, restored and released.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host_context.h"
#include "audio/asio_calls.h"
#include "audio/asio_connection.h"
#include "audio/asio_driver_catalog.h"
#include "tests/support/driver_registry.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/result_printers.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/test_support.h"

namespace {

// The texts differ in their last two hex digits, so each names a class of its own, except
// kClsidAUpper and kClsidALower, which are one GUID in two letter cases. No test gives
// kClsidUnregistered a class key; the tests that use it rely on its lookup failing.
const char* const kClsidA = "{5E1B7C30-2A4D-4F61-9C83-0D4E6A7B8C01}";
const char* const kClsidB = "{5E1B7C30-2A4D-4F61-9C83-0D4E6A7B8C02}";
const char* const kClsidC = "{5E1B7C30-2A4D-4F61-9C83-0D4E6A7B8C03}";
const char* const kClsidD = "{5E1B7C30-2A4D-4F61-9C83-0D4E6A7B8C04}";
const char* const kClsidUnregistered = "{5E1B7C30-2A4D-4F61-9C83-0D4E6A7B8CFF}";
const char* const kClsidAUpper = "{5E1B7C30-2A4D-4F61-9C83-0D4E6A7B8C0A}";
const char* const kClsidALower = "{5e1b7c30-2a4d-4f61-9c83-0d4e6a7b8c0a}";
// Has the braces of a CLSID but does not parse as one. It can still name a registry key, which
// lets the tests tell finding a class key from parsing its name.
const char* const kUnparsableClsid = "{lumbra-not-a-clsid}";

// StringFromGUID2 writes 38 characters and a terminator, so 40 is enough for both buffers. Its hex
// digits are upper case, so two GUIDs compared through this text agree whatever letter case they
// were registered in, and a failed comparison prints legibly.
std::string guidText(const AsioGuid& guid)
{
    wchar_t wide[40] = {};
    GUID copy;
    std::memcpy(&copy, &guid, sizeof copy);
    StringFromGUID2(copy, wide, 40);
    char text[40] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

// Empty text gives the all-zero GUID, the form in which ListedDriver expects a CLSID that did not
// parse. Other text must parse, or the calling test fails; the check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
AsioGuid parsedGuid(const std::string& text)
{
    AsioGuid guid = {};
    if (text.empty())
        return guid;
    std::wstring wide(text.begin(), text.end());
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(wide.c_str(), &clsid), S_OK) << "test CLSID " << text;
    std::memcpy(&guid, &clsid, sizeof guid);
    return guid;
}

// Follows the next links to the null that ends the list. The pointers belong to the catalog and
// dangle once it is destroyed.
std::vector<const AsioDriverEntry*> entriesOf(const AsioDriverCatalog& catalog)
{
    std::vector<const AsioDriverEntry*> entries;
    for (const AsioDriverEntry* entry = catalog.firstEntry(); entry; entry = entry->next) entries.push_back(entry);
    return entries;
}

// Every test starts with no driver registered and binds a host of its own.
class CatalogTest : public ::testing::Test {
protected:
    // The members below are built before SetUp runs, so this also shows that constructing a
    // DriverRegistry registers no driver by itself.
    void SetUp() override { ASSERT_EQ(registeredDriverKeyCount(), 0) << "a registration leaked from an earlier test"; }

    // The order of these members matters: binding refers to *host, so host must be built before it
    // and destroyed after it. The registry comes last and therefore goes first.
    std::unique_ptr<HostContext> host = std::make_unique<HostContext>();
    ScopedHostBinding binding{*host};
    // Optional so that the scan test can drop it and build a new one for each row.
    std::optional<DriverRegistry> registry{std::in_place};
};

// ---- the scan ------------------------------------------------------------

enum class Server { missingKey, noDefaultValue, path };

// How far a class registration gets: missingKey writes the class key without InprocServer32,
// noDefaultValue adds that key but leaves its value out, and path also writes the value.
// ClassKey::path is used for the last one alone.
struct ClassKey {
    std::string name;
    Server server;
    std::string path;
};

// A nullopt means that the value is not written at all, which is a different case from a value
// holding empty text; both occur in the table.
struct DriverKey {
    std::string subkey;
    std::optional<RegistryData> clsid;
    std::optional<RegistryData> description;
};

struct ListedDriver {
    std::string displayName;
    std::string clsid;  // empty: all zero
};

// One row of the scan table: what goes into the registry and what the catalog must make of it. The
// position in `listed` is the index the entry must have.
struct ScanCase {
    const char* behaviour;
    std::vector<DriverKey> drivers;
    std::vector<ClassKey> classes;
    std::vector<ListedDriver> listed;  // in index order
};

// The default path names a DLL that exists, so a row that passes no path gets a class whose server
// file is found.
ClassKey server(const std::string& clsid, const std::string& path = kExistingServerPath)
{
    return {clsid, Server::path, path};
}

// Writes both values as text. Rows that need a value missing or stored as binary build their
// DriverKey by hand instead.
DriverKey driver(const std::string& subkey, const std::string& clsid, const std::string& description)
{
    return {subkey, textData(clsid), textData(description)};
}

// The prefix lifts the MAX_PATH limit but also turns off path normalisation, so the path must be
// absolute and use backslashes. Characters are widened one by one, which suits ASCII paths.
std::wstring longForm(const std::string& path) { return L"\\\\?\\" + std::wstring(path.begin(), path.end()); }

// A copy of a DLL that every prefix has, at a path of exactly `length`
// characters under the temp folder; made and removed through the long path
// form, so it may lie past MAX_PATH.
class LongPathFile {
public:
    // `length` must leave room for a separator, a file name and the extension after the starting
    // folder, because the size of the file name below comes from an unsigned subtraction.
    explicit LongPathFile(std::size_t length)
    {
        std::string folder = tempFolder() + "lumbra-long-" + std::to_string(GetCurrentProcessId());
        const std::string fileEnd = ".dll";
        for (;;) {
            // CreateDirectoryW makes one level per call, so the folders are made from the outside
            // in. One that exists already is accepted, which lets two objects in the same process
            // share their outer folders.
            CreateDirectoryW(longForm(folder).c_str(), nullptr);
            folders_.push_back(folder);
            // Another level needs 1 + 60 characters, and after it a separator, a file name of at
            // least 8 and the extension: 74 in all. With length 600 and a starting folder of 50,
            // eight levels bring the folder to 538; 538 + 74 exceeds 600, so the loop ends there.
            if (folder.size() + 1 + 60 + 1 + 8 + fileEnd.size() > length)
                break;
            folder += "\\" + std::string(60, 'p');
        }
        // The file name takes up what is left, so the total is exact: with a folder of 538 and
        // length 600 it gets 600 - 538 - 1 - 4 = 57 letters. After at least one added level it has
        // 8 to 68, well within what one path component may hold.
        path_ = folder + "\\" + std::string(length - folder.size() - 1 - fileEnd.size(), 'f') + fileEnd;
        CopyFileW(longForm(kExistingServerPath).c_str(), longForm(path_).c_str(), FALSE);
    }
    ~LongPathFile()
    {
        // The file goes first and then the folders from the innermost out, since RemoveDirectoryW
        // refuses a folder that is not empty. When two objects share folders, the first to be
        // destroyed fails to remove the shared ones and the second removes them.
        DeleteFileW(longForm(path_).c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
            RemoveDirectoryW(longForm(*folder).c_str());
    }
    // A copy would delete the same file and folders a second time, while the other object still
    // counts on them.
    LongPathFile(const LongPathFile&) = delete;
    LongPathFile& operator=(const LongPathFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::vector<std::string> folders_;
    std::string path_;
};

// The long server paths: 200 characters is past the 128 of the 16-bit-era
// file check, 600 past MAX_PATH.
std::vector<ScanCase> scanCases(const std::string& path200, const std::string& path600)
{
    // Two different letters make the place of the cut visible: the first 127 characters are 100
    // d's and 27 e's.
    const std::string chars200 = std::string(100, 'd') + std::string(100, 'e');
    // The 255 and 300 character texts lie on two sides of a read limit: the first is read and cut
    // to 127, the second cannot be read and the subkey name takes its place.
    const std::string chars255(255, 'f');
    const std::string chars300(300, 'g');
    // In most rows about a skipped driver a good "Bravo" follows it and must get index 0, which
    // shows that the scan went on and used up no index. In the last row A, C and E get 0, 1 and 2,
    // and the CLSID that A and E share is listed twice, so duplicates are not merged.
    return {
        {"a complete registration is listed",
         {driver("A Driver", kClsidA, "Alpha Audio")},
         {server(kClsidA)},
         {{"Alpha Audio", kClsidA}}},
        {"a subkey without clsid is skipped",
         {{"A no clsid", std::nullopt, textData("Nameless")}, driver("B Driver", kClsidB, "Bravo")},
         {server(kClsidB)},
         {{"Bravo", kClsidB}}},
        {"a clsid without a class key is skipped",
         {driver("A Driver", kClsidUnregistered, "Ghost"), driver("B Driver", kClsidB, "Bravo")},
         {server(kClsidB)},
         {{"Bravo", kClsidB}}},
        {"a class key without InprocServer32 is skipped",
         {driver("A Driver", kClsidA, "Alpha"), driver("B Driver", kClsidB, "Bravo")},
         {{kClsidA, Server::missingKey, ""}, server(kClsidB)},
         {{"Bravo", kClsidB}}},
        {"an InprocServer32 without a default value is skipped",
         {driver("A Driver", kClsidA, "Alpha"), driver("B Driver", kClsidB, "Bravo")},
         {{kClsidA, Server::noDefaultValue, ""}, server(kClsidB)},
         {{"Bravo", kClsidB}}},
        {"a server path to a missing file is skipped",
         {driver("A Driver", kClsidA, "Alpha"), driver("B Driver", kClsidB, "Bravo")},
         {server(kClsidA, "C:\\windows\\system32\\lumbra_no_such_driver.dll"), server(kClsidB)},
         {{"Bravo", kClsidB}}},
        {"a server named without a folder is found in the search folders",
         {driver("A Driver", kClsidA, "Alpha")},
         {server(kClsidA, "ole32.dll")},
         {{"Alpha", kClsidA}}},
        {"an upper-case clsid text finds a lower-case class key",
         {driver("A Driver", kClsidAUpper, "Upper")},
         {server(kClsidALower)},
         {{"Upper", kClsidAUpper}}},
        {"a lower-case clsid text finds an upper-case class key",
         {driver("A Driver", kClsidALower, "Lower")},
         {server(kClsidAUpper)},
         {{"Lower", kClsidAUpper}}},
        {"a clsid stored as binary without terminator is still read as text",
         {{"A Driver", binaryData(kClsidA), textData("Binary clsid")}},
         {server(kClsidA)},
         {{"Binary clsid", kClsidA}}},
        {"a clsid that has a key but does not parse is listed with a zero clsid",
         {driver("A Driver", kUnparsableClsid, "Unparsable")},
         {server(kUnparsableClsid)},
         {{"Unparsable", ""}}},
        {"a driver without description is listed under its subkey name",
         {{"Subkey Name", textData(kClsidA), std::nullopt}},
         {server(kClsidA)},
         {{"Subkey Name", kClsidA}}},
        {"an empty description gives the subkey name",
         {driver("Subkey Name", kClsidA, "")},
         {server(kClsidA)},
         {{"Subkey Name", kClsidA}}},
        {"a description of 200 bytes is cut to its first 127",
         {driver("A Driver", kClsidA, chars200)},
         {server(kClsidA)},
         {{chars200.substr(0, 127), kClsidA}}},
        {"a description of 255 characters is cut to its first 127",
         {driver("A Driver", kClsidA, chars255)},
         {server(kClsidA)},
         {{chars255.substr(0, 127), kClsidA}}},
        {"a description of 127 characters is taken whole",
         {driver("A Driver", kClsidA, chars255.substr(0, 127))},
         {server(kClsidA)},
         {{chars255.substr(0, 127), kClsidA}}},
        {"a description too long to read gives the subkey name",
         {driver("Long Description", kClsidA, chars300)},
         {server(kClsidA)},
         {{"Long Description", kClsidA}}},
        {"a description without terminator ends with its data",
         {{"A Driver", textData(kClsidA), binaryData("Binary Name")}},
         {server(kClsidA)},
         {{"Binary Name", kClsidA}}},
        {"a server path of 200 characters is found",
         {driver("A Driver", kClsidA, "Deep")},
         {server(kClsidA, path200)},
         {{"Deep", kClsidA}}},
        {"a server path of 600 characters is found",
         {driver("A Driver", kClsidA, "Deeper")},
         {server(kClsidA, path600)},
         {{"Deeper", kClsidA}}},
        {"a subkey name too long to enumerate is skipped and the scan goes on",
         {driver("A Driver", kClsidA, "Alpha"), driver(std::string(200, 'k'), kClsidB, "Long key"),
          driver("z Driver", kClsidC, "Zulu")},
         {server(kClsidA), server(kClsidB), server(kClsidC)},
         {{"Alpha", kClsidA}, {"Zulu", kClsidC}}},
        {"indices stay contiguous past skipped subkeys",
         {driver("A Driver", kClsidA, "Alpha"),
          {"B no clsid", std::nullopt, textData("Skipped")},
          driver("C Driver", kClsidB, "Charlie"),
          driver("D Driver", kClsidC, "Missing file"),
          driver("E Driver", kClsidA, "Echo")},
         {server(kClsidA), server(kClsidB), server(kClsidC, "C:\\lumbra_missing\\driver.dll")},
         {{"Alpha", kClsidA}, {"Charlie", kClsidB}, {"Echo", kClsidA}}},
    };
}

// Turns a row into registry keys. It expects an empty registry, since it removes nothing that an
// earlier row left.
void writeScanCase(DriverRegistry& registry, const ScanCase& row)
{
    for (const DriverKey& key : row.drivers) {
        // The subkey is added on its own first, so that it exists even if the row gives it neither
        // value.
        registry.addDriverKey(key.subkey);
        if (key.clsid)
            registry.setDriverValue(key.subkey, "clsid", *key.clsid);
        if (key.description)
            registry.setDriverValue(key.subkey, "description", *key.description);
    }
    for (const ClassKey& key : row.classes) {
        registry.addClassKey(key.name);
        // The two conditions build on each other: noDefaultValue passes this one but not the next,
        // which leaves an InprocServer32 key without a path.
        if (key.server != Server::missingKey)
            registry.addServerKey(key.name);
        if (key.server == Server::path)
            registry.setServerPath(key.name, key.path);
    }
}

// Runs the whole table in one test. An ASSERT that fails ends the loop, so the rows after it do
// not run.
TEST_F(CatalogTest, ScanListsEveryUsableDriverInRegistryOrder)
{
    // Both files must outlive the loop, since the rows hold their paths. They share outer folders;
    // path600 is destroyed first and path200 then clears what is left.
    const LongPathFile path200(200), path600(600);
    // Without these two checks a failure to create the deep file would show up as a fault of the
    // catalog in the 600 character row.
    ASSERT_EQ(path600.path().size(), 600u);
    ASSERT_NE(GetFileAttributesW(longForm(path600.path()).c_str()), INVALID_FILE_ATTRIBUTES) << "no file to find";
    for (const ScanCase& row : scanCases(path200.path(), path600.path())) {
        SCOPED_TRACE(row.behaviour);
        // Destroys the registry the optional still holds, on the first pass the one from the
        // fixture, and builds a fresh one for this row.
        registry.emplace();
        writeScanCase(*registry, row);

        {
            // The inner scope ends the catalog before the registry below it is taken down, so the
            // keys it was scanned from exist for its whole life.
            AsioDriverCatalog catalog;
            std::vector<const AsioDriverEntry*> entries = entriesOf(catalog);
            // The count and the length of the linked list are checked separately, and both as
            // ASSERT, because the loop below indexes `listed` by the entry's position.
            ASSERT_EQ(catalog.driverCount(), static_cast<int>(row.listed.size()));
            ASSERT_EQ(entries.size(), row.listed.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                SCOPED_TRACE("entry " + std::to_string(i));
                EXPECT_EQ(entries[i]->index, static_cast<int>(i));
                EXPECT_EQ(std::string(entries[i]->displayName), row.listed[i].displayName);
                // Both sides pass through guidText, so a CLSID registered in lower case compares
                // equal to the upper-case text. An empty expected text becomes the zero GUID here.
                EXPECT_EQ(guidText(entries[i]->clsid), guidText(parsedGuid(row.listed[i].clsid)));
                // Scanning creates no driver object; an entry gets one when it is opened or
                // loaded.
                EXPECT_EQ(entries[i]->driver, nullptr);
                EXPECT_EQ(catalog.findEntry(static_cast<int>(i)), entries[i]);
            }
            EXPECT_EQ(catalog.findEntry(catalog.driverCount()), nullptr);
        }
        // Removing the registry must take every driver key with it, otherwise the next row would
        // find drivers it did not register.
        registry.reset();
        ASSERT_EQ(registeredDriverKeyCount(), 0);
    }
}

// COM is initialised only by a catalog that listed a driver, and only for
// its lifetime: a CoInitialize of the test's own answers S_FALSE while it is.
HRESULT probeComOnThisThread()
{
    // S_OK means that this call was the first on the thread, S_FALSE that COM was initialised
    // already. Both are successes and must be balanced by a CoUninitialize, or the probe itself
    // would change the answer of the next probe.
    HRESULT result = CoInitialize(nullptr);
    if (SUCCEEDED(result))
        CoUninitialize();
    return result;
}

// The catalog must stay usable when there is nothing to scan: loads are refused and no driver is
// reported.
TEST_F(CatalogTest, WithoutAsioKeyTheCatalogIsEmptyAndLeavesComAlone)
{
    ASSERT_FALSE(asioKeyExists()) << "this machine has a software\\asio key already";
    AsioDriverCatalog catalog;
    EXPECT_EQ(catalog.driverCount(), 0);
    EXPECT_EQ(catalog.firstEntry(), nullptr);
    EXPECT_EQ(probeComOnThisThread(), S_OK);
    EXPECT_NE(catalog.loadDriverByName("").result, CatalogResult::ok);
    EXPECT_NE(catalog.loadDriverByName("Capture ASIO").result, CatalogResult::ok);
    EXPECT_EQ(catalog.loadedDriver(), nullptr);
    // The buffer starts with other text to show that a false answer still empties it, so a caller
    // that ignores the result does not read an old name.
    char name[64] = "untouched";
    EXPECT_FALSE(catalog.currentDriverName(name));
    EXPECT_STREQ(name, "");
}

// Here there is a driver subkey to scan, but its CLSID has no class key, so nothing is listed. COM
// must stay untouched just as when the asio key is missing.
TEST_F(CatalogTest, AnAsioKeyWithoutUsableDriversLeavesComAlone)
{
    registry->setDriverValue("A Driver", "clsid", textData(kClsidUnregistered));
    AsioDriverCatalog catalog;
    EXPECT_EQ(catalog.driverCount(), 0);
    EXPECT_EQ(probeComOnThisThread(), S_OK);
}

// Needs the plain fixture: CatalogObjectsTest initialises COM itself, so there the probe would
// answer S_FALSE with or without a catalog.
TEST_F(CatalogTest, ComIsInitialisedForTheLifeOfACatalogWithDrivers)
{
    registry->registerDriver("A Driver", kClsidA, "Alpha", kExistingServerPath);
    {
        AsioDriverCatalog catalog;
        ASSERT_EQ(catalog.driverCount(), 1);
        // The probe runs while the catalog is alive and again after its scope ends; the change
        // from S_FALSE to S_OK shows that the destructor gives back its initialisation.
        EXPECT_EQ(probeComOnThisThread(), S_FALSE);
    }
    EXPECT_EQ(probeComOnThisThread(), S_OK);
}

TEST_F(CatalogTest, CheckInprocServerLowerCasesTheTextInPlace)
{
    registry->setServerPath(kClsidALower, kExistingServerPath);
    // The function writes to its argument, so it is given a writable copy and not the constant.
    // The 38 characters of a CLSID text and the terminator fit.
    char text[64];
    std::strcpy(text, kClsidAUpper);
    EXPECT_EQ(checkInprocServer(text), InprocServerCheck::registered);
    EXPECT_STREQ(text, kClsidALower);
    std::strcpy(text, kClsidUnregistered);
    EXPECT_EQ(checkInprocServer(text), InprocServerCheck::notRegistered);
}

// ---- display names --------------------------------------------------------

TEST_F(CatalogTest, DriverNameAtCutsLongNamesToTheBufferWithDots)
{
    // One name just fits a 64 byte buffer with its terminator and the other is one character too
    // long; the distinct last letters show whether the end was kept or cut.
    const std::string name63 = std::string(60, 'a') + "xyz";
    const std::string name64 = std::string(60, 'b') + "WXYZ";
    const std::string name127 = std::string(127, 'c');
    registry->registerDriver("A", kClsidA, name63, kExistingServerPath);
    registry->registerDriver("B", kClsidB, name64, kExistingServerPath);
    registry->registerDriver("C", kClsidC, name127, kExistingServerPath);
    AsioDriverCatalog catalog;
    ASSERT_EQ(catalog.driverCount(), 3);

    struct Row {
        int index;
        int size;
        std::string expected;
    };
    // A name that does not fit keeps its first size - 4 characters, followed by three dots and the
    // terminator. Size 64 gives 60 + 3 + 1, size 127 gives 123 + 3 + 1, size 5 leaves one letter,
    // and size 4 leaves just the dots.
    const Row rows[] = {
        {0, 64, name63},   {1, 64, std::string(60, 'b') + "..."},   {2, 64, std::string(60, 'c') + "..."},
        {2, 128, name127}, {2, 127, std::string(123, 'c') + "..."}, {0, 4, "..."},
        {0, 5, "a..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("index " + std::to_string(row.index) + " size " + std::to_string(row.size));
        // Larger than the largest size in the table, so that buffer[row.size] is a byte of this
        // array that the call was not given.
        char buffer[200];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(catalog.driverNameAt(row.index, buffer, row.size), CatalogResult::ok);
        EXPECT_EQ(std::string(buffer), row.expected);
        EXPECT_EQ(buffer[row.size], '#') << "wrote past the buffer";
    }
}

TEST_F(CatalogTest, DriverNameAtRefusesBadArgumentsWithoutTouchingTheBuffer)
{
    registry->registerDriver("A", kClsidA, "Alpha", kExistingServerPath);
    AsioDriverCatalog catalog;
    ASSERT_EQ(catalog.driverCount(), 1);

    struct Row {
        const char* what;
        int index;
        bool nullBuffer;
        int size;
        CatalogResult expected;
    };
    // The row with a null buffer and a bad index fixes the order of the checks: the buffer is
    // looked at before the index. The smallest size accepted is 4, which holds the three dots and
    // the terminator.
    const Row rows[] = {
        {"index past the end", 1, false, 64, CatalogResult::notFound},
        {"negative index", -1, false, 64, CatalogResult::notFound},
        {"null buffer", 0, true, 64, CatalogResult::invalidParameter},
        {"null buffer and bad index", 5, true, 64, CatalogResult::invalidParameter},
        {"size below 4", 0, false, 3, CatalogResult::invalidParameter},
        {"size 0", 0, false, 0, CatalogResult::invalidParameter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(catalog.driverNameAt(row.index, row.nullBuffer ? nullptr : buffer, row.size), row.expected);
        // Compares all 64 bytes, so even a terminator written on a refused call would be noticed.
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    }
}

// ---- driver objects through COM ------------------------------------------

// Hands out one fake driver for one CLSID, registered as this process's class
// object, so that CoCreateInstance reaches it as it would a driver's DLL.
class FakeDriverClass final : public IClassFactory {
public:
    // COM must be initialised on this thread before a FakeDriverClass is built, since the
    // constructor registers it. REGCLS_MULTIPLEUSE lets the one registration answer repeated
    // creations, as the reload tests need.
    FakeDriverClass(const std::string& clsidText) : clsid(parsedGuid(clsidText))
    {
        std::memcpy(&driver.identity, &clsid, sizeof clsid);
        GUID id;
        std::memcpy(&id, &clsid, sizeof id);
        EXPECT_EQ(CoRegisterClassObject(id, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    }
    // COM keeps a pointer to this object, and the fixed reference counts below do not keep it
    // alive, so the registration must end here, before the memory goes.
    ~FakeDriverClass() { CoRevokeClassObject(cookie); }

    // The same object is handed out on each creation. Its `references` tells how many are
    // outstanding, while `created` counts the successful creations and is not lowered by a
    // release.
    FakeAsioDriver driver;
    HRESULT failure = S_OK;  // answer of CreateInstance instead of the driver
    int created = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The answers are constants because the owner, a unique_ptr or a local variable of a test,
    // decides when the object goes.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the test
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Comes before the count, so a creation that fails on purpose leaves `created` as it was.
        if (failure != S_OK)
            return failure;
        // A driver answers only for its own CLSID as the interface id.
        if (std::memcmp(&iid, &clsid, sizeof clsid) != 0)
            return E_NOINTERFACE;
        // The reference taken here belongs to the caller. A test that sees `references` back at 0
        // knows that the catalog released what it was given.
        driver.AddRef();
        ++created;
        *object = static_cast<IASIO*>(&driver);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    AsioGuid clsid;
    DWORD cookie = 0;
};

// Drivers "Alpha" (index 0), "Bravo" (1) and "Charlie" (2), each a fake
// reached through COM, plus whatever a test registers before scanning.
class CatalogObjectsTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        registerFakeDrivers();
        alpha = std::make_unique<FakeDriverClass>(kClsidA);
        bravo = std::make_unique<FakeDriverClass>(kClsidB);
        charlie = std::make_unique<FakeDriverClass>(kClsidC);
    }
    void TearDown() override
    {
        catalog.reset();
        alpha.reset();
        bravo.reset();
        charlie.reset();
        CoUninitialize();
    }

    void registerFakeDrivers()
    {
        registry->registerDriver("A", kClsidA, "Alpha", kExistingServerPath);
        registry->registerDriver("B", kClsidB, "Bravo", kExistingServerPath);
        registry->registerDriver("C", kClsidC, "Charlie", kExistingServerPath);
    }
    AsioDriverCatalog& scan()
    {
        catalog = std::make_unique<AsioDriverCatalog>();
        host->catalog = catalog.get();
        EXPECT_GE(catalog->driverCount(), 3) << "the fakes were not listed";
        return *catalog;
    }
    // The object an entry holds; null for a missing entry, which fails the test.
    IASIO* heldBy(int index)
    {
        const AsioDriverEntry* entry = catalog->findEntry(index);
        if (!entry)
            ADD_FAILURE() << "no entry " << index;
        return entry ? entry->driver : nullptr;
    }
    std::string currentName()
    {
        char name[64] = "unset";
        catalog->currentDriverName(name);
        return name;
    }

    std::unique_ptr<FakeDriverClass> alpha, bravo, charlie;
    std::unique_ptr<AsioDriverCatalog> catalog;
};

// The entry and the out pointer hold the same object with one reference between them, so the
// caller borrows it and must not release it; closing the entry does that.
TEST_F(CatalogObjectsTest, OpenDriverCreatesTheObjectForTheEntrysClsid)
{
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    EXPECT_EQ(drivers.openDriver(1, &object).result, CatalogResult::ok);
    EXPECT_EQ(object, &bravo->driver);
    EXPECT_EQ(heldBy(1), &bravo->driver);
    EXPECT_EQ(bravo->driver.references, 1);
    EXPECT_EQ(alpha->created + charlie->created, 0);
}

TEST_F(CatalogObjectsTest, OpenDriverChecksItsArgumentsInOrder)
{
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    ASSERT_EQ(drivers.openDriver(0, &object).result, CatalogResult::ok);

    struct Row {
        const char* what;
        int index;
        bool nullOut;
        CatalogResult expected;
    };
    // A null out pointer is reported ahead of both a bad index and an entry already open. With
    // three drivers, 3 is the first index past the end.
    const Row rows[] = {
        {"null out with a bad index", 7, true, CatalogResult::invalidParameter},
        {"null out on an open entry", 0, true, CatalogResult::invalidParameter},
        {"no such entry", 3, false, CatalogResult::notFound},
        {"negative index", -1, false, CatalogResult::notFound},
        {"entry already open", 0, false, CatalogResult::alreadyOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IASIO* out = nullptr;
        EXPECT_EQ(drivers.openDriver(row.index, row.nullOut ? nullptr : &out).result, row.expected);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(alpha->created, 1) << "a refused open created an object";
    EXPECT_EQ(heldBy(0), &alpha->driver);
}

// An open that fails stores nothing in the entry, so the same index can be opened again as soon as
// creation works.
TEST_F(CatalogObjectsTest, OpenDriverReturnsTheFailureOfCoCreateInstance)
{
    bravo->failure = E_OUTOFMEMORY;
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    const DriverOpenResult opened = drivers.openDriver(1, &object);
    EXPECT_EQ(opened.result, CatalogResult::comCreationFailed);
    EXPECT_EQ(opened.comError, E_OUTOFMEMORY);
    EXPECT_EQ(heldBy(1), nullptr);
    // The fake reads this at each creation, so changing it after the scan takes effect on the next
    // open.
    bravo->failure = S_OK;
    EXPECT_EQ(drivers.openDriver(1, &object).result, CatalogResult::ok) << "a failed open must leave the entry closed";
}

// The driver is listed although its CLSID is unusable, so the error appears when it is opened, as
// COM's answer for the zero CLSID.
TEST_F(CatalogObjectsTest, AnUnparsableClsidOpensWithTheHresultOfTheZeroClsid)
{
    registry->registerDriver("D", kUnparsableClsid, "Delta", kExistingServerPath);
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.driverCount(), 4);
    ASSERT_EQ(drivers.findEntry(3) ? std::string(drivers.findEntry(3)->displayName) : "", "Delta");

    void* direct = nullptr;
    // The expected HRESULT is obtained by making the same request directly, with the zero GUID as
    // class and as interface, so the test does not depend on which code this COM implementation
    // chooses.
    HRESULT expected = CoCreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, GUID_NULL, &direct);
    ASSERT_TRUE(FAILED(expected));
    IASIO* object = nullptr;
    const DriverOpenResult opened = drivers.openDriver(3, &object);
    EXPECT_EQ(opened.result, CatalogResult::comCreationFailed);
    EXPECT_EQ(opened.comError, expected);
    EXPECT_EQ(heldBy(3), nullptr);
}

TEST_F(CatalogObjectsTest, CloseDriverReleasesOnce)
{
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    ASSERT_EQ(drivers.openDriver(2, &object).result, CatalogResult::ok);
    drivers.closeDriver(2);
    EXPECT_EQ(charlie->driver.releaseCalls, 1);
    EXPECT_EQ(heldBy(2), nullptr);
    // Closing an entry that is closed already, or an index with no entry, does nothing; the count
    // of releases stays at one.
    drivers.closeDriver(2);
    drivers.closeDriver(9);
    EXPECT_EQ(charlie->driver.releaseCalls, 1);
}

// Closing by index and loading by name act on the same entries. Closing the loaded one must also
// clear the loaded driver, while closing any other must not.
TEST_F(CatalogObjectsTest, ReleasingTheLoadedObjectLeavesNoLoadedDriver)
{
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);
    drivers.closeDriver(1);
    EXPECT_EQ(drivers.loadedDriver(), nullptr) << "the catalog must not hand out a released object";

    ASSERT_EQ(drivers.loadDriverByName("Charlie").result, CatalogResult::ok);
    IASIO* other = nullptr;
    ASSERT_EQ(drivers.openDriver(0, &other).result, CatalogResult::ok);
    drivers.closeDriver(0);
    EXPECT_EQ(drivers.loadedDriver(), &charlie->driver) << "releasing another entry leaves the loaded driver";
}

// Loading a second driver replaces the first: the old object loses its single reference, and the
// current name follows the new one.
TEST_F(CatalogObjectsTest, LoadDriverByNameSetsTheHostDriverAndCurrentName)
{
    AsioDriverCatalog& drivers = scan();
    EXPECT_EQ(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), &bravo->driver);
    EXPECT_EQ(currentName(), "Bravo");

    EXPECT_EQ(drivers.loadDriverByName("Charlie").result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), &charlie->driver);
    EXPECT_EQ(bravo->driver.releaseCalls, 1) << "the previous driver is released";
    EXPECT_EQ(bravo->driver.references, 0);
    EXPECT_EQ(currentName(), "Charlie");
}

// Loading the same name is not a no-op: the object is given up and a new one created, hence two
// creations with one reference outstanding.
TEST_F(CatalogObjectsTest, LoadingTheLoadedNameAgainRecreatesItsObject)
{
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.loadDriverByName("Alpha").result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadDriverByName("Alpha").result, CatalogResult::ok);
    EXPECT_EQ(alpha->created, 2);
    EXPECT_EQ(alpha->driver.references, 1);
    EXPECT_EQ(drivers.loadedDriver(), &alpha->driver);
}

TEST_F(CatalogObjectsTest, ANameWithoutMatchLeavesTheLoadedDriverLoaded)
{
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.loadDriverByName("Alpha").result, CatalogResult::ok);
    // The match is exact: another letter case, a trailing space, a shortened name and the empty
    // name all fail. The name is looked up before anything is released, so a miss costs the loaded
    // driver nothing.
    for (const char* name : {"", "alpha", "Alpha ", "Alph", "Delta"}) {
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        EXPECT_NE(drivers.loadDriverByName(name).result, CatalogResult::ok);
        EXPECT_EQ(drivers.loadedDriver(), &alpha->driver);
        EXPECT_EQ(currentName(), "Alpha");
    }
    EXPECT_EQ(alpha->driver.releaseCalls, 0);
    EXPECT_EQ(alpha->created, 1);
}

// The old driver is released before the new one is tried, so bringing it back means creating it
// anew: one release and two creations for Alpha. A caller that kept Alpha's pointer must ask for
// it again, even though here the fake hands out the same address.
TEST_F(CatalogObjectsTest, AFailingLoadBringsThePreviousDriverBack)
{
    charlie->failure = E_FAIL;
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.loadDriverByName("Alpha").result, CatalogResult::ok);

    const DriverOpenResult failed = drivers.loadDriverByName("Charlie");
    EXPECT_EQ(failed.result, CatalogResult::comCreationFailed) << "the failure even when the restore succeeds";
    EXPECT_EQ(failed.comError, E_FAIL);
    EXPECT_EQ(alpha->driver.releaseCalls, 1);
    EXPECT_EQ(alpha->created, 2);
    EXPECT_EQ(drivers.loadedDriver(), &alpha->driver);
    EXPECT_EQ(currentName(), "Alpha");
}

// With no earlier driver there is nothing to restore, and the catalog must not fall back to one of
// the other entries.
TEST_F(CatalogObjectsTest, AFailingLoadWithNothingLoadedLeavesNoDriver)
{
    charlie->failure = E_FAIL;
    AsioDriverCatalog& drivers = scan();
    EXPECT_NE(drivers.loadDriverByName("Charlie").result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), nullptr);
    EXPECT_EQ(currentName(), "");
    EXPECT_EQ(alpha->created + bravo->created, 0);
}

// An object opened by index is not the loaded driver. Loading its name is refused because the
// entry already holds an object, and the refusal does not turn that object into the loaded one.
TEST_F(CatalogObjectsTest, ALoadRefusedAsAlreadyOpenLeavesNoDriver)
{
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    ASSERT_EQ(drivers.openDriver(1, &object).result, CatalogResult::ok);
    EXPECT_NE(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), nullptr);
    EXPECT_EQ(currentName(), "");
    EXPECT_EQ(bravo->created, 1);
}

// The loaded object is released before its replacement is created, so a failure ends with no
// driver. `created` counts successes alone and stays at 1 from the first load.
TEST_F(CatalogObjectsTest, AFailingReloadOfTheLoadedNameDoesNotRetry)
{
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);
    bravo->failure = E_FAIL;
    EXPECT_NE(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), nullptr);
    EXPECT_EQ(bravo->created, 1);
    EXPECT_EQ(bravo->driver.references, 0);
}

TEST_F(CatalogObjectsTest, ADriverWithALongNameLoadsByTheNameTheCatalogGives)
{
    const std::string longName = std::string(70, 'L');
    registry->registerDriver("D", kClsidD, longName, kExistingServerPath);
    FakeDriverClass delta(kClsidD);
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.driverCount(), 4);

    // A 64 byte buffer turns the 70 letters into 60 and three dots. Names are compared in that cut
    // form, so a caller must pass on what driverNameAt gave it with this size.
    char listed[64];
    ASSERT_EQ(drivers.driverNameAt(3, listed, 64), CatalogResult::ok);
    EXPECT_NE(drivers.loadDriverByName(longName.c_str()).result, CatalogResult::ok)
        << "the whole name is not what the catalog gives";
    EXPECT_EQ(drivers.loadDriverByName(listed).result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), &delta.driver);
    EXPECT_EQ(currentName(), listed);
    // `delta` is local and goes at the end of this body, before TearDown, so the catalog has to
    // release the driver inside it now. ASIOExit comes first because it works through the catalog.
    ASIOExit();
    catalog.reset();
}

// Names of 66 and 65 characters that share their first 60 both become those 60 and three dots, so
// a name cannot tell the two apart. loadDriverAt chooses by index and can.
TEST_F(CatalogObjectsTest, DriversWhoseCutNamesAgreeLoadEachByItsEntry)
{
    registry->registerDriver("D", kClsidD, std::string(60, 'L') + " Delta", kExistingServerPath);
    // The CLSID serves here simply as one more that no other driver in this test uses.
    registry->registerDriver("E", kClsidAUpper, std::string(60, 'L') + " Echo", kExistingServerPath);
    FakeDriverClass delta(kClsidD);
    FakeDriverClass echo(kClsidAUpper);
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.driverCount(), 5);
    char cutD[64], cutE[64];
    drivers.driverNameAt(3, cutD, 64);
    drivers.driverNameAt(4, cutE, 64);
    ASSERT_STREQ(cutD, cutE) << "the names must agree as cut";

    EXPECT_EQ(drivers.loadDriverAt(4).result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), &echo.driver);
    EXPECT_EQ(drivers.loadDriverAt(3).result, CatalogResult::ok);
    EXPECT_EQ(drivers.loadedDriver(), &delta.driver);
    EXPECT_EQ(heldBy(4), nullptr) << "the other entry's object is released";
    // Five drivers have the indices 0 to 4, so 5 is the first one without an entry. It is refused
    // before the loaded driver is given up.
    EXPECT_EQ(drivers.loadDriverAt(5).result, CatalogResult::notFound);
    EXPECT_EQ(drivers.loadedDriver(), &delta.driver) << "no such entry leaves the loaded driver";
    ASIOExit();
    catalog.reset();
}

// Alpha was opened by index and stays open; the unload concerns the driver that was loaded. A
// second unload finds none and releases nothing.
TEST_F(CatalogObjectsTest, UnloadCurrentDriverReleasesOnlyTheLoadedOne)
{
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    ASSERT_EQ(drivers.openDriver(0, &object).result, CatalogResult::ok);
    ASSERT_EQ(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);

    drivers.unloadCurrentDriver();
    EXPECT_EQ(bravo->driver.releaseCalls, 1);
    EXPECT_EQ(alpha->driver.releaseCalls, 0);
    EXPECT_EQ(currentName(), "");
    drivers.unloadCurrentDriver();
    EXPECT_EQ(bravo->driver.releaseCalls, 1);
}

// The objects are created in the order 0, 2, 1 but released 2, 1, 0, so the order follows the
// index and not the time of opening.
TEST_F(CatalogObjectsTest, DestructionReleasesEachCreatedObjectOnceFromLastToFirst)
{
    std::vector<const FakeAsioDriver*> releaseOrder;
    for (FakeDriverClass* fake : {alpha.get(), bravo.get(), charlie.get()}) fake->driver.releaseOrder = &releaseOrder;
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    ASSERT_EQ(drivers.openDriver(0, &object).result, CatalogResult::ok);
    ASSERT_EQ(drivers.openDriver(2, &object).result, CatalogResult::ok);
    ASSERT_EQ(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);

    // Done inside the test because the fakes record their releases in the local vector, which is
    // gone by the time TearDown runs.
    catalog.reset();
    EXPECT_EQ(releaseOrder, (std::vector<const FakeAsioDriver*>{&charlie->driver, &bravo->driver, &alpha->driver}));
    for (FakeDriverClass* fake : {alpha.get(), bravo.get(), charlie.get()}) EXPECT_EQ(fake->driver.references, 0);
}

TEST_F(CatalogObjectsTest, DestructionAfterCloseReleasesNothingMore)
{
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(drivers.loadDriverByName("Alpha").result, CatalogResult::ok);
    drivers.closeDriver(0);
    catalog.reset();
    EXPECT_EQ(alpha->driver.releaseCalls, 1);
}

// ---- the catalog read again ----------------------------------------------

std::vector<std::string> namesOf(const AsioDriverCatalog& catalog)
{
    std::vector<std::string> names;
    for (const AsioDriverEntry* entry : entriesOf(catalog)) names.push_back(entry->displayName);
    return names;
}

struct RescanCase {
    const char* what;
    void (*change)(DriverRegistry&);
    std::vector<std::string> names;  // after the rescan
    std::vector<int> movedTo;
};

const RescanCase kRescanCases[] = {
    {"a driver installed before the loaded one moves it on",
     [](DriverRegistry& registry) { registry.registerDriver("0", kClsidD, "Delta", kExistingServerPath); },
     {"Delta", "Alpha", "Bravo", "Charlie"},
     {1, 2, 3}},
    {"another driver removed",
     [](DriverRegistry& registry) { registry.removeDriverKey("C"); },
     {"Alpha", "Bravo"},
     {0, 1, -1}},
    {"the loaded driver removed keeps its entry, after the others",
     [](DriverRegistry& registry) { registry.removeDriverKey("B"); },
     {"Alpha", "Charlie", "Bravo"},
     {0, 2, 1}},
    {"a new description of the loaded driver's key is the same entry",
     [](DriverRegistry& registry) { registry.setDriverValue("B", "description", textData("Bravo 2")); },
     {"Alpha", "Bravo 2", "Charlie"},
     {0, 1, 2}},
};

TEST_F(CatalogObjectsTest, ARescanListsTheDriversInstalledNowAndTheLoadedOneKeepsItsObject)
{
    FakeDriverClass delta(kClsidD);
    for (const RescanCase& c : kRescanCases) {
        SCOPED_TRACE(c.what);
        AsioDriverCatalog& drivers = scan();
        ASSERT_EQ(drivers.loadDriverByName("Bravo").result, CatalogResult::ok);
        c.change(*registry);

        EXPECT_EQ(drivers.rescan(), c.movedTo);
        EXPECT_EQ(namesOf(drivers), c.names);
        EXPECT_EQ(drivers.driverCount(), static_cast<int>(c.names.size()));
        for (int i = 0; i < drivers.driverCount(); ++i) EXPECT_EQ(drivers.findEntry(i)->index, i);
        const int bravoAt = c.movedTo[1];
        EXPECT_EQ(drivers.loadedDriver(), &bravo->driver);
        EXPECT_EQ(heldBy(bravoAt), &bravo->driver);
        EXPECT_EQ(bravo->created, 1) << "the loaded driver was created again";
        EXPECT_EQ(bravo->driver.releaseCalls, 0) << "the loaded driver was released";
        EXPECT_EQ(currentName(), c.names[bravoAt]);

        catalog.reset();
        EXPECT_EQ(bravo->driver.releaseCalls, 1) << "the kept object is released with the catalog";
        bravo.reset();  // its class object revoked before the next one registers
        bravo = std::make_unique<FakeDriverClass>(kClsidB);
        registry.emplace();
        registerFakeDrivers();
    }
}

// ---- the call layer's catalog side ----------------------------------------

TEST_F(CatalogObjectsTest, AsioExitReleasesTheLoadedDriverThroughTheCatalog)
{
    // Needed although the result is unused: it sets host->catalog, through which the load and
    // ASIOExit find the driver.
    scan();
    ASSERT_EQ(loadConnectionDriver(*host, "Bravo").result, AsioConnectionResult::ok);
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(host->connection.driver, nullptr);
    EXPECT_EQ(bravo->driver.releaseCalls, 1);
    // The release shows in releaseCalls alone; `calls` would hold the name of any driver method
    // used on the way out.
    EXPECT_TRUE(bravo->driver.calls.empty()) << "ASIOExit calls no driver method";
    EXPECT_EQ(currentName(), "");
    EXPECT_EQ(ASIOStart(), ASE_NotPresent);
}

// An object opened by index is not the connection's driver, so ASIOExit succeeds and leaves it
// with its entry.
TEST_F(CatalogObjectsTest, AsioExitWithoutDriverReleasesNothing)
{
    AsioDriverCatalog& drivers = scan();
    IASIO* object = nullptr;
    ASSERT_EQ(drivers.openDriver(0, &object).result, CatalogResult::ok);
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(host->connection.driver, nullptr);
    EXPECT_EQ(alpha->driver.releaseCalls, 0);
}

// The open's load step: the HRESULT of a driver that cannot be created comes
// back beside driverNotLoaded; a name no entry has has none.
TEST_F(CatalogObjectsTest, AnOpenWhoseDriverCannotBeCreatedCarriesItsHresult)
{
    bravo->failure = E_OUTOFMEMORY;
    scan();
    const AsioOpenOutcome opened = openAsioConnection(*host, "Bravo");
    EXPECT_EQ(opened.result, AsioConnectionResult::driverNotLoaded);
    EXPECT_EQ(opened.comError, E_OUTOFMEMORY);
    EXPECT_EQ(host->connection.state, AsioConnectionState::closed);
    EXPECT_EQ(host->connection.driver, nullptr);

    const AsioOpenOutcome unknown = openAsioConnection(*host, "Delta");
    EXPECT_EQ(unknown.result, AsioConnectionResult::driverNotLoaded);
    EXPECT_EQ(unknown.comError, 0);
}

// A refused init drops the driver from the connection but does not release it. The entry still
// owns the reference, so unloadCurrentDriver has to follow to free the object.
TEST_F(CatalogObjectsTest, AFailedInitLeavesTheObjectWithItsEntryUntilUnloaded)
{
    alpha->driver.initAnswer = ASIOFalse;
    AsioDriverCatalog& drivers = scan();
    ASSERT_EQ(loadConnectionDriver(*host, "Alpha").result, AsioConnectionResult::ok);
    ASIODriverInfo info = {};

    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_EQ(host->connection.driver, nullptr);
    EXPECT_STREQ(info.errorMessage, "init refused");
    EXPECT_EQ(heldBy(0), &alpha->driver);
    EXPECT_EQ(alpha->driver.releaseCalls, 0);

    drivers.unloadCurrentDriver();
    EXPECT_EQ(alpha->driver.releaseCalls, 1);
    EXPECT_EQ(alpha->driver.references, 0);
}

TEST_F(CatalogObjectsTest, CallsReachTheLoadedObjectWithTheDriverCallingConvention)
{
    scan();
    ASSERT_EQ(loadConnectionDriver(*host, "Charlie").result, AsioConnectionResult::ok);
    // The fake answers with an error, yet the channel counts below are still expected, which shows
    // that both the return value and the out parameters come through the call layer unchanged.
    charlie->driver.answer = ASE_InvalidMode;
    AsioLong inputs = 0, outputs = 0;
    EXPECT_EQ(ASIOGetChannels(&inputs, &outputs), ASE_InvalidMode);
    EXPECT_EQ(inputs, 6);
    EXPECT_EQ(outputs, 8);
    // A floating-point argument is a good probe of the calling convention: if the two sides
    // disagreed on how arguments are passed, the rate would be likely to arrive garbled.
    EXPECT_EQ(ASIOSetSampleRate(88200.0), ASE_InvalidMode);
    EXPECT_EQ(charlie->driver.rateArgument, 88200.0);
    EXPECT_EQ(charlie->driver.calls, (std::vector<std::string>{"getChannels", "setSampleRate"}));
}

}  // namespace
