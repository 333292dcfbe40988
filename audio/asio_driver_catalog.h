// The ASIO drivers installed on this machine, as their installers register
// them under HKEY_LOCAL_MACHINE "software\asio", numbered from 0 in scan order.
#pragma once

#include <cstdint>

#include "interfaces/asio.h"

enum class CatalogResult : std::int32_t {
    ok = 0,
    invalidParameter = -5001,
    alreadyOpen = -5002,
    notFound = -5003,
    comCreationFailed = 1,  // CoCreateInstance failed; its HRESULT comes apart
};

struct DriverOpenResult {
    CatalogResult result;
    std::int32_t comError;  // the failing HRESULT for comCreationFailed, else 0
};

struct AsioDriverEntry {
    int index = 0;
    AsioGuid clsid = {};  // all zero when the registry text did not parse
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
    // Releases the entry's object; the host's driver pointer goes with it.
    void closeDriver(int index);
    CatalogResult driverNameAt(int index, char* buffer, int size) const;
    bool currentDriverName(char* buffer) const;
    // Loads the named driver and points hostContext().driver at it.
    bool loadDriverByName(const char* name);
    void unloadCurrentDriver();
    const AsioDriverEntry* firstEntry() const { return entries; }

private:
    void releaseObject(AsioDriverEntry& entry);

    AsioDriverEntry* entries = nullptr;
    int entryCount = 0;
    int currentIndex = -1;
    bool comInitialised = false;  // the scan's CoInitialize succeeded
};

// 0 when the COM server of the CLSID text is registered and its file exists,
// else -1. Lower-cases clsidText in place.
int checkInprocServer(char* clsidText);

// The call layer's one function that goes through the catalog: the catalog
// owns the driver object. Stopping and disposing are the caller's steps before.
ASIOError ASIOExit();
