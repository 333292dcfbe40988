// The ASIO drivers installed on this machine, as their installers register
// them under HKEY_LOCAL_MACHINE "software\asio", numbered from 0 in scan order.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/asio.h"

// Outcome of every catalog call that can fail; a failed COM creation's
// HRESULT travels apart, in DriverOpenResult.
enum class CatalogResult : std::int32_t {
    ok = 0,
    invalidParameter = -5001,
    alreadyOpen = -5002,
    notFound = -5003,
    comCreationFailed = 1,  // CoCreateInstance failed
};

// The result's name, for boxes and test output.
const char* catalogResultText(CatalogResult result);

struct DriverOpenResult {
    CatalogResult result;
    std::int32_t comError;  // the failing HRESULT for comCreationFailed, else 0
};

// The outcome of a catalog call that checks whether a driver is installed.
enum class InprocServerCheck : std::int32_t {
    registered = 0,
    notRegistered = -1,  // no CLSID key, no readable InprocServer32 value, or no such file
};

struct AsioDriverEntry {
    int index = 0;
    AsioGuid clsid = {};     // all zero when the registry text did not parse
    char keyName[128] = {};  // its subkey of "software\asio", which tells it apart in a rescan
    char displayName[128] = {};
    IASIO* driver = nullptr;  // created object, or null
    AsioDriverEntry* next = nullptr;
};

class AsioDriverCatalog {
public:
    AsioDriverCatalog();  // the scan
    ~AsioDriverCatalog();
    AsioDriverCatalog(const AsioDriverCatalog&) = delete;
    AsioDriverCatalog& operator=(const AsioDriverCatalog&) = delete;

    int driverCount() const;
    AsioDriverEntry* findEntry(int index) const;
    DriverOpenResult openDriver(int index, IASIO** out);
    // Releases the entry's object.
    void closeDriver(int index);
    CatalogResult driverNameAt(int index, char* buffer, int size) const;
    bool currentDriverName(char* buffer) const;
    // Loads entry `index` in place of the loaded one. When its object cannot
    // be created the one loaded before comes back, and the failure is
    // returned. No such entry: notFound, and the loaded driver stays.
    DriverOpenResult loadDriverAt(int index);
    // loadDriverAt for the first entry listed under this name (as
    // driverNameAt gives it, cut to 64 bytes): names that agree in their
    // first 60 characters are one name here, so picks load by the entry.
    DriverOpenResult loadDriverByName(const char* name);
    void unloadCurrentDriver();
    // The object of the driver loaded last; null when none.
    IASIO* loadedDriver() const;
    const AsioDriverEntry* firstEntry() const { return entries; }
    // The first entry listed under the name (cut as driverNameAt cuts it); -1
    // when none is.
    int entryIndexByName(const char* name) const;
    // Reads the installed drivers again, in scan order. An entry that holds
    // its driver's object keeps it, at its entry's new place (the same subkey
    // and CLSID), or after the others when its registration is gone; nothing
    // is released. Returns where each entry was moved: element i is old entry
    // i's new index, -1 for one that is no longer installed.
    std::vector<int> rescan();

private:
    DriverOpenResult loadEntry(int index);

    AsioDriverEntry* entries = nullptr;
    int entryCount = 0;
    int currentIndex = -1;
    bool comInitialised = false;  // the scan's CoInitialize succeeded
};

// Whether the COM server of the CLSID text is registered and its file exists.
// Lower-cases clsidText in place.
InprocServerCheck checkInprocServer(char* clsidText);

// The call layer's one function that goes through the catalog: the catalog
// owns the driver objects. It releases the loaded one and drops the
// connection's pointer to it; stopping and disposing are the caller's steps
// before.
ASIOError ASIOExit();
