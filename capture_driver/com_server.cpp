/*
 * Lets COM create CaptureDriver objects from this DLL. DllGetClassObject checks the class id and
 * hands out the static factory, whose CreateInstance makes a driver and returns the requested
 * interface. Two atomic counters, one for live drivers and one for factory references and locks,
 * decide in DllCanUnloadNow whether the DLL may go. DllMain stores the module handle that
 * comServerModulePath needs.
 */
#include "capture_driver/com_server.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <new>

#include "capture_driver/capture_driver.h"
#include "capture_driver/capture_identity.h"

namespace {

HINSTANCE moduleInstance = nullptr;
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

// Compares raw bytes, which needs AsioGuid to have the memory layout of a Windows GUID.
bool isGuid(REFIID a, const AsioGuid& b) { return std::memcmp(&a, &b, sizeof b) == 0; }

// One static factory: it lives as long as the module, so its counts only
// track the server lock COM expects.
class CaptureClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ++serverLocks;
        // A fixed number, not the count: the factory is not freed at zero, and COM callers may use
        // the value only for diagnostics.
        return 2;
    }

    ULONG STDMETHODCALLTYPE Release() override
    {
        --serverLocks;
        return 1;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        CaptureDriver* driver = new (std::nothrow) CaptureDriver();
        if (driver == nullptr)
            return E_OUTOFMEMORY;
        HRESULT result = driver->QueryInterface(reinterpret_cast<const AsioGuid&>(iid), object);
        // QueryInterface takes the caller's reference and this drops the creator's, so a failed
        // query leaves no driver behind. It relies on a new driver starting with one reference.
        driver->Release();
        return result;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ++serverLocks;
        else
            --serverLocks;
        return S_OK;
    }
};

CaptureClassFactory classFactory;

}  // namespace

void comServerObjectCreated() { ++liveObjects; }

void comServerObjectDestroyed() { --liveObjects; }

std::string comServerModulePath()
{
    char path[MAX_PATH] = {};
    // For a path that does not fit, the call returns the buffer size; that case yields an empty
    // string, which DllRegisterServer treats as failure.
    DWORD length = GetModuleFileNameA(moduleInstance, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path) : std::string();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        moduleInstance = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!isGuid(clsid, kCaptureAsioClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return classFactory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE; }
