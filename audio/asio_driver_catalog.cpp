// The long path prefix of the server file check is checked under Wine; a
// Windows machine must confirm it for a driver installed past MAX_PATH.
#include "audio/asio_driver_catalog.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "app/host_context.h"

static_assert(sizeof(AsioGuid) == sizeof(CLSID));

namespace {

// Buffer sizes of the registry scan. A value is read into one byte more than
// its size, so that data stored without a terminator still ends.
constexpr DWORD kDriverKeyNameBytes = 128;
constexpr DWORD kDriverValueBytes = 256;
constexpr int kClsidWideChars = 100;
constexpr DWORD kClassKeyNameBytes = 512;
constexpr int kLoadNameBytes = 64;  // the limit every stored and compared driver name is cut to

// Closes a registry key on every way out.
struct RegistryKey {
    HKEY key = nullptr;
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey()
    {
        if (key)
            RegCloseKey(key);
    }
};

void lowerInPlace(char* text) { CharLowerBuffA(text, static_cast<DWORD>(std::strlen(text))); }

// Reads a value as text whatever its registry type; fails when the data does
// not fit in N - 1 bytes.
template <DWORD N>
bool readTextValue(HKEY key, const char* valueName, char (&buffer)[N])
{
    DWORD size = N - 1;
    if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    buffer[size] = '\0';
    return true;
}

// The server's path at whatever length the registry holds it; empty when
// there is none.
std::string serverPath(HKEY server)
{
    DWORD size = 0;
    if (RegQueryValueExA(server, nullptr, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::string path(size, '\0');
    if (RegQueryValueExA(server, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&path[0]), &size) != ERROR_SUCCESS)
        return {};
    // Data stored with or without its terminator ends at the first zero.
    path.resize(std::min<std::size_t>(size, std::strlen(path.c_str())));
    return path;
}

bool isFullDrivePath(const std::wstring& path)
{
    return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// Any length of path: a full path past MAX_PATH is asked for with the long
// path prefix, which takes backslashes only. A name without a folder is
// looked for where the system looks for a library.
bool serverFileExists(const std::string& path)
{
    if (path.empty())
        return false;
    if (path.find_first_of("\\/:") == std::string::npos)
        return SearchPathA(nullptr, path.c_str(), nullptr, 0, nullptr, nullptr) != 0;
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (wideLength == 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], wideLength);
    wide.resize(static_cast<std::size_t>(wideLength) - 1);
    if (wide.size() >= MAX_PATH && isFullDrivePath(wide)) {
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        wide.insert(0, L"\\\\?\\");
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool classServerExists(HKEY classes, const char* classKeyName)
{
    RegistryKey classKey;
    if (RegOpenKeyExA(classes, classKeyName, 0, KEY_READ, &classKey.key) != ERROR_SUCCESS)
        return false;
    RegistryKey server;
    if (RegOpenKeyExA(classKey.key, "InprocServer32", 0, KEY_READ, &server.key) != ERROR_SUCCESS)
        return false;
    return serverFileExists(serverPath(server.key));
}

// All zero when the text does not parse (or is too long to widen).
AsioGuid parseClsid(const char* text)
{
    AsioGuid parsed = {};
    wchar_t wide[kClsidWideChars];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kClsidWideChars) == 0)
        return parsed;
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromString(wide, &clsid)))
        std::memcpy(&parsed, &clsid, sizeof parsed);
    return parsed;
}

void copyDisplayName(char (&displayName)[sizeof AsioDriverEntry::displayName], const char* name)
{
    // A longer description is cut rather than dropped: its start is what a
    // user recognises.
    std::size_t length = std::min(std::strlen(name), sizeof displayName - 1);
    std::memcpy(displayName, name, length);
    displayName[length] = '\0';
}

// The entry for one subkey of "software\asio", or null when the driver is not
// usable.
AsioDriverEntry* makeEntry(HKEY asioKey, const char* subkeyName, int index)
{
    RegistryKey driverKey;
    if (RegOpenKeyExA(asioKey, subkeyName, 0, KEY_READ, &driverKey.key) != ERROR_SUCCESS)
        return nullptr;
    char clsidText[kDriverValueBytes + 1];
    if (!readTextValue(driverKey.key, "clsid", clsidText))
        return nullptr;
    if (checkInprocServer(clsidText) != InprocServerCheck::registered)
        return nullptr;

    auto* entry = new (std::nothrow) AsioDriverEntry;
    if (!entry)
        return nullptr;
    entry->index = index;
    entry->clsid = parseClsid(clsidText);
    std::snprintf(entry->keyName, sizeof entry->keyName, "%s", subkeyName);
    char description[kDriverValueBytes + 1];
    // An empty description would list the driver without a name and match the
    // empty name of a first start.
    bool hasDescription = readTextValue(driverKey.key, "description", description) && description[0] != '\0';
    copyDisplayName(entry->displayName, hasDescription ? description : subkeyName);
    return entry;
}

// The entry holds the one reference to its object.
void releaseObject(AsioDriverEntry& entry)
{
    if (!entry.driver)
        return;
    entry.driver->Release();
    entry.driver = nullptr;
}

// The usable drivers under HKEY_LOCAL_MACHINE "software\asio", in subkey
// order, as a list numbered from 0; returns their count.
int scanInstalledDrivers(AsioDriverEntry*& head)
{
    head = nullptr;
    RegistryKey asioKey;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio", &asioKey.key) != ERROR_SUCCESS)
        return 0;
    AsioDriverEntry** tail = &head;
    int count = 0;
    char name[kDriverKeyNameBytes];
    for (DWORD i = 0;; ++i) {
        const LONG listed = RegEnumKeyA(asioKey.key, i, name, kDriverKeyNameBytes);
        // A name too long for the buffer skips that subkey, not the ones after it.
        if (listed == ERROR_MORE_DATA)
            continue;
        if (listed != ERROR_SUCCESS)
            break;
        AsioDriverEntry* entry = makeEntry(asioKey.key, name, count);
        if (!entry)
            continue;
        *tail = entry;
        tail = &entry->next;
        ++count;
    }
    return count;
}

bool sameRegistration(const AsioDriverEntry& a, const AsioDriverEntry& b)
{
    return std::strcmp(a.keyName, b.keyName) == 0 && std::memcmp(&a.clsid, &b.clsid, sizeof a.clsid) == 0;
}

AsioDriverEntry* lastEntry(AsioDriverEntry* head)
{
    while (head && head->next) head = head->next;
    return head;
}

void deleteEntries(AsioDriverEntry* head)
{
    while (head) {
        AsioDriverEntry* entry = head;
        head = entry->next;
        releaseObject(*entry);
        delete entry;
    }
}

}  // namespace

const char* catalogResultText(CatalogResult result)
{
    switch (result) {
    case CatalogResult::ok:
        return "ok";
    case CatalogResult::invalidParameter:
        return "invalidParameter";
    case CatalogResult::alreadyOpen:
        return "alreadyOpen";
    case CatalogResult::notFound:
        return "notFound";
    case CatalogResult::comCreationFailed:
        return "comCreationFailed";
    }
    return "unknown CatalogResult";
}

InprocServerCheck checkInprocServer(char* clsidText)
{
    lowerInPlace(clsidText);
    RegistryKey classes;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, "clsid", &classes.key) != ERROR_SUCCESS)
        return InprocServerCheck::notRegistered;
    char name[kClassKeyNameBytes];
    for (DWORD j = 0; RegEnumKeyA(classes.key, j, name, kClassKeyNameBytes) == ERROR_SUCCESS; ++j) {
        lowerInPlace(name);
        if (std::strcmp(name, clsidText) == 0)
            return classServerExists(classes.key, name) ? InprocServerCheck::registered
                                                        : InprocServerCheck::notRegistered;
    }
    return InprocServerCheck::notRegistered;
}

AsioDriverCatalog::AsioDriverCatalog()
{
    entryCount = scanInstalledDrivers(entries);
    // COM lives as long as a catalog that can create drivers; a failed
    // initialisation must not be balanced by an uninitialisation.
    if (entryCount > 0)
        comInitialised = SUCCEEDED(CoInitialize(nullptr));
}

std::vector<int> AsioDriverCatalog::rescan()
{
    AsioDriverEntry* fresh = nullptr;
    int freshCount = scanInstalledDrivers(fresh);
    std::vector<int> movedTo(static_cast<std::size_t>(entryCount), -1);
    // Room for the entries kept after the fresh ones too, which no other entry matches.
    std::vector<bool> taken(static_cast<std::size_t>(freshCount + entryCount), false);
    AsioDriverEntry** link = &entries;
    while (AsioDriverEntry* entry = *link) {
        const int oldIndex = entry->index;
        AsioDriverEntry* match = fresh;
        while (match && (taken[match->index] || !sameRegistration(*entry, *match))) match = match->next;
        if (match) {
            taken[match->index] = true;
            movedTo[oldIndex] = match->index;
            match->driver = std::exchange(entry->driver, nullptr);
        } else if (entry->driver) {
            // Uninstalled while its object is held: the entry stays, after the others.
            *link = entry->next;
            entry->next = nullptr;
            entry->index = freshCount++;
            taken[entry->index] = true;
            AsioDriverEntry* last = lastEntry(fresh);
            (last ? last->next : fresh) = entry;
            movedTo[oldIndex] = entry->index;
            continue;
        }
        link = &entry->next;
    }
    deleteEntries(entries);  // none of them holds an object any more
    entries = fresh;
    entryCount = freshCount;
    if (currentIndex >= 0)
        currentIndex = movedTo[currentIndex];
    if (!comInitialised && entryCount > 0)
        comInitialised = SUCCEEDED(CoInitialize(nullptr));
    return movedTo;
}

AsioDriverCatalog::~AsioDriverCatalog()
{
    // Release from the last entry to the first.
    AsioDriverEntry* reversed = nullptr;
    while (entries) {
        AsioDriverEntry* entry = entries;
        entries = entry->next;
        entry->next = reversed;
        reversed = entry;
    }
    while (reversed) {
        AsioDriverEntry* entry = reversed;
        reversed = entry->next;
        releaseObject(*entry);
        delete entry;
    }
    if (comInitialised)
        CoUninitialize();
}

int AsioDriverCatalog::driverCount() const { return entryCount; }

AsioDriverEntry* AsioDriverCatalog::findEntry(int index) const
{
    for (AsioDriverEntry* entry = entries; entry; entry = entry->next)
        if (entry->index == index)
            return entry;
    return nullptr;
}

DriverOpenResult AsioDriverCatalog::openDriver(int index, IASIO** out)
{
    if (!out)
        return {CatalogResult::invalidParameter, 0};
    AsioDriverEntry* entry = findEntry(index);
    if (!entry)
        return {CatalogResult::notFound, 0};
    if (entry->driver)
        return {CatalogResult::alreadyOpen, 0};
    // A driver answers for its own CLSID as the interface identifier.
    CLSID clsid;
    std::memcpy(&clsid, &entry->clsid, sizeof clsid);
    HRESULT result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(out));
    if (FAILED(result))
        return {CatalogResult::comCreationFailed, static_cast<std::int32_t>(result)};
    entry->driver = *out;
    return {CatalogResult::ok, 0};
}

void AsioDriverCatalog::closeDriver(int index)
{
    if (AsioDriverEntry* entry = findEntry(index))
        releaseObject(*entry);
}

CatalogResult AsioDriverCatalog::driverNameAt(int index, char* buffer, int size) const
{
    if (!buffer || size < 4)
        return CatalogResult::invalidParameter;
    const AsioDriverEntry* entry = findEntry(index);
    if (!entry)
        return CatalogResult::notFound;
    std::size_t length = std::strlen(entry->displayName);
    if (length < static_cast<std::size_t>(size)) {
        std::memcpy(buffer, entry->displayName, length + 1);
    } else {
        std::memcpy(buffer, entry->displayName, size - 4);
        std::memset(buffer + size - 4, '.', 3);
        buffer[size - 1] = '\0';
    }
    return CatalogResult::ok;
}

bool AsioDriverCatalog::currentDriverName(char* buffer) const
{
    if (currentIndex >= 0 && driverNameAt(currentIndex, buffer, kLoadNameBytes) == CatalogResult::ok)
        return true;
    buffer[0] = '\0';
    return false;
}

int AsioDriverCatalog::entryIndexByName(const char* name) const
{
    char candidate[kLoadNameBytes];
    for (int i = 0; i < entryCount; ++i)
        if (driverNameAt(i, candidate, kLoadNameBytes) == CatalogResult::ok && std::strcmp(candidate, name) == 0)
            return i;
    return -1;
}

DriverOpenResult AsioDriverCatalog::loadEntry(int index)
{
    IASIO* object = nullptr;
    const DriverOpenResult opened = openDriver(index, &object);
    if (opened.result == CatalogResult::ok)
        currentIndex = index;
    return opened;
}

DriverOpenResult AsioDriverCatalog::loadDriverAt(int index)
{
    if (!findEntry(index))
        return {CatalogResult::notFound, 0};
    const int previous = currentIndex;
    unloadCurrentDriver();
    const DriverOpenResult opened = loadEntry(index);
    if (opened.result != CatalogResult::ok && previous >= 0 && previous != index)
        loadEntry(previous);  // the earlier driver back; the failure is still this load's
    return opened;
}

DriverOpenResult AsioDriverCatalog::loadDriverByName(const char* name)
{
    const int match = entryIndexByName(name);
    if (match < 0)
        return {CatalogResult::notFound, 0};
    return loadDriverAt(match);
}

void AsioDriverCatalog::unloadCurrentDriver()
{
    if (currentIndex != -1)
        closeDriver(currentIndex);
    currentIndex = -1;
}

IASIO* AsioDriverCatalog::loadedDriver() const
{
    const AsioDriverEntry* entry = currentIndex >= 0 ? findEntry(currentIndex) : nullptr;
    return entry ? entry->driver : nullptr;
}

ASIOError ASIOExit()
{
    HostContext& host = hostContext();  // the ASIO call layer's signature carries no host
    if (host.catalog)
        host.catalog->unloadCurrentDriver();
    host.connection.driver = nullptr;
    return ASE_OK;
}
