// The ASIO drivers installed on this machine, as their installers register
// them under HKEY_LOCAL_MACHINE "software\asio", numbered from 0 in scan order.
#pragma once

#include "interfaces/asio.h"

constexpr long kCatalogInvalidParameter = -5001;
constexpr long kCatalogAlreadyOpen = -5002;
constexpr long kCatalogNotFound = -5003;

struct AsioDriverEntry {
    int index = 0;
    AsioGuid clsid = {};        // all zero when the registry text did not parse
    char displayName[128] = {};
    IASIO* driver = nullptr;    // created object, or null
    AsioDriverEntry* next = nullptr;
};

class AsioDriverCatalog {
public:
    AsioDriverCatalog();   // the scan
    ~AsioDriverCatalog();
    AsioDriverCatalog(const AsioDriverCatalog&) = delete;
    AsioDriverCatalog& operator=(const AsioDriverCatalog&) = delete;

    int driverCount() const;
    AsioDriverEntry* findEntry(int index) const;
    long openDriver(int index, IASIO** out);
    long closeDriver(int index);
    long driverNameAt(int index, char* buffer, int size) const;
    bool currentDriverName(char* buffer) const;
    bool loadDriverByName(const char* name);
    void unloadCurrentDriver();
    const AsioDriverEntry* firstEntry() const { return entries; }

private:
    AsioDriverEntry* entries = nullptr;
    int entryCount = 0;
    int currentIndex = -1;
    bool comInitialised = false;   // the scan's CoInitialize succeeded
};

// 0 when the COM server of the CLSID text is registered and its file exists,
// else -1. Lower-cases clsidText in place.
int checkInprocServer(char* clsidText);
