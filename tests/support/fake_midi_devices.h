// Stand-in MIDI input devices behind the platform seam while the object
// lives: a test lists the devices (name, whether their capabilities or their
// open fail), changes the list while the host runs (a device plugged in,
// unplugged, renamed), then reads back every midiIn call the host made and
// plays messages into an open port's callback as that port's driver would.
// A port's handle stays with its device when the ids move under it, as a
// real one does. The host may close a port on a thread of its own, so the
// state is guarded by a lock (this is a test's stand-in, not the real-time path).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform_seam.h"

struct FakeMidiDevice {
    std::string name;  // szPname, cut to its 32 bytes; 32 bytes leave no terminator
    bool capsFail = false;
    bool openFails = false;
    bool closesOnUnplug = true;  // its driver sends MIM_CLOSE when the device goes
    bool closeHangs = false;     // a dead driver: midiInClose returns only at releaseHungCloses
};

// One midiIn call. device: the device id an open asked for; for the other
// calls the device the handle belongs to, by the id it had when first listed
// (its serial), or -1 for a handle that is no open port.
struct MidiInCall {
    std::string function;  // "open", "start", "reset", "close"
    int device;
    DWORD flags = 0;  // open only
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    // Compares all fields, so a test can match whole call lists, callback and instance included.
    bool operator==(const MidiInCall& other) const
    {
        return function == other.function && device == other.device && flags == other.flags &&
               callback == other.callback && instance == other.instance;
    }
};

class FakeMidiDevices {
public:
    explicit FakeMidiDevices(std::vector<FakeMidiDevice> devices) : previous_(platform)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().listed.clear();
        state().calls.clear();
        state().nextSerial = 0;
        state().hungReleased = false;
        for (Port& port : state().ports) port = {};
        for (FakeMidiDevice& device : devices) state().listed.push_back({std::move(device), state().nextSerial++});
        platform.midiInGetNumDevs = numDevs;
        platform.midiInGetDevCaps = devCaps;
        platform.midiInOpen = open;
        platform.midiInStart = start;
        platform.midiInReset = reset;
        platform.midiInClose = close;
    }
    ~FakeMidiDevices()
    {
        releaseHungCloses();
        platform = previous_;
    }
    FakeMidiDevices(const FakeMidiDevices&) = delete;
    FakeMidiDevices& operator=(const FakeMidiDevices&) = delete;

    static std::size_t count()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().listed.size();
    }
    // The device listed as id `device`, to change before the host reads it.
    static FakeMidiDevice& device(int device) { return state().listed[device].device; }
    static std::vector<MidiInCall> calls()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().calls;
    }
    static void clearCalls()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().calls.clear();
    }
    static std::vector<MidiInCall> callsOf(const std::string& function)
    {
        std::vector<MidiInCall> matching;
        for (const MidiInCall& call : calls())
            if (call.function == function)
                matching.push_back(call);
        return matching;
    }
    // Whether the device listed as id `device` has an open port.
    static bool isOpen(int device)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().ports[state().listed[device].serial].callback != 0;
    }
    // Waits a generous while for a call of the host's other threads.
    static bool waitForCalls(const std::string& function, std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (callsOf(function).size() < count)
            if (std::chrono::steady_clock::now() > end)
                return false;
        return true;
    }

    // What the driver of device `device` does for one incoming short message.
    static void deliver(int device, DWORD message, DWORD stampMs)
    {
        const Port port = portOf(device);
        call(port, handleOf(serialOf(device)), MIM_DATA, message, stampMs);
    }

    // A device plugged in: listed at id `at` (the end by default), the ids
    // after it move up.
    static void plugIn(FakeMidiDevice device, int at = -1)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        std::vector<Listed>& listed = state().listed;
        const auto where = at < 0 ? listed.end() : listed.begin() + at;
        listed.insert(where, {std::move(device), state().nextSerial++});
    }
    // The device listed as id `device` unplugged: the ids after it move down;
    // its driver sends MIM_CLOSE to an open port unless told not to.
    static void unplug(int device)
    {
        Port port;
        int serial;
        bool sendsClose;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            const Listed gone = state().listed[device];
            state().listed.erase(state().listed.begin() + device);
            serial = gone.serial;
            port = state().ports[serial];
            sendsClose = gone.device.closesOnUnplug;
            state().goneHangs[serial] = gone.device.closeHangs;
        }
        if (sendsClose)
            call(port, handleOf(serial), MIM_CLOSE, 0, 0);
    }
    static void rename(int device, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().listed[device].device.name = name;
    }
    // Lets every close that hangs return.
    static void releaseHungCloses()
    {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().hungReleased = true;
        }
        state().released.notify_all();
    }

    static HMIDIIN handleOf(int serial)
    {
        return reinterpret_cast<HMIDIIN>(static_cast<std::uintptr_t>(0x4000 + serial));
    }

private:
    static constexpr int kSerials = 64;

    struct Port {
        DWORD_PTR callback = 0;
        DWORD_PTR instance = 0;
    };
    struct Listed {
        FakeMidiDevice device;
        int serial;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool hungReleased = false;
        std::vector<Listed> listed;
        int nextSerial = 0;
        std::vector<MidiInCall> calls;
        Port ports[kSerials];
        bool goneHangs[kSerials] = {};
    };
    static State& state()
    {
        static State s;
        return s;
    }

    static void call(const Port& port, HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2)
    {
        if (port.callback == 0)
            return;
        reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(port.callback)(
            handle, message, port.instance, param1, param2);
    }

    static int serialOf(int device)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().listed[device].serial;
    }
    static Port portOf(int device)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().ports[state().listed[device].serial];
    }

    // Under the lock.
    static int serialOfHandle(HMIDIIN handle)
    {
        const auto value = reinterpret_cast<std::uintptr_t>(handle);
        if (value < 0x4000 || value >= 0x4000 + kSerials || state().ports[value - 0x4000].callback == 0)
            return -1;
        return static_cast<int>(value - 0x4000);
    }

    static UINT WINAPI numDevs()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return static_cast<UINT>(state().listed.size());
    }

    static MMRESULT WINAPI devCaps(UINT_PTR device, LPMIDIINCAPSA caps, UINT size)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (device >= state().listed.size() || size != sizeof(MIDIINCAPSA))
            return MMSYSERR_BADDEVICEID;
        const FakeMidiDevice& fake = state().listed[device].device;
        if (fake.capsFail) {
            std::memset(caps->szPname, 'x', sizeof caps->szPname);  // nothing usable
            return MMSYSERR_NODRIVER;
        }
        std::memset(caps, 0, sizeof *caps);
        std::memcpy(caps->szPname, fake.name.data(), std::min(fake.name.size(), sizeof caps->szPname));
        return MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI open(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().calls.push_back({"open", static_cast<int>(device), flags, callback, instance});
        if (device >= state().listed.size())
            return MMSYSERR_BADDEVICEID;
        const Listed& listed = state().listed[device];
        if (listed.device.openFails || state().ports[listed.serial].callback != 0)
            return MMSYSERR_ALLOCATED;
        state().ports[listed.serial] = {callback, instance};
        *handle = handleOf(listed.serial);
        return MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI start(HMIDIIN handle)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        const int serial = serialOfHandle(handle);
        state().calls.push_back({"start", serial});
        return serial < 0 ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
    }

    static MMRESULT WINAPI reset(HMIDIIN handle)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        const int serial = serialOfHandle(handle);
        state().calls.push_back({"reset", serial});
        return serial < 0 ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
    }

    // Sends MIM_CLOSE, as a driver does, unless its device went; the close
    // of a gone device whose driver is dead waits for releaseHungCloses.
    static MMRESULT WINAPI close(HMIDIIN handle)
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        const int serial = serialOfHandle(handle);
        state().calls.push_back({"close", serial});
        if (serial < 0)
            return MMSYSERR_INVALHANDLE;
        const bool gone = std::none_of(state().listed.begin(), state().listed.end(),
                                       [&](const Listed& listed) { return listed.serial == serial; });
        if (gone && state().goneHangs[serial])
            state().released.wait(lock, [] { return state().hungReleased; });
        const Port port = state().ports[serial];
        state().ports[serial] = {};
        lock.unlock();
        if (!gone)
            call(port, handle, MIM_CLOSE, 0, 0);
        return MMSYSERR_NOERROR;
    }

    PlatformSeam previous_;
};
