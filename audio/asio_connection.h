// The driver connection: its open, its one close and the device commands on
// the open connection (Win32 side: the open tells the user of a refused rate).
#pragma once

#include <cstdint>

#include "audio/asio_connection_record.h"
#include "interfaces/asio.h"

struct HostContext;

// Outcome of the open, and of the driver reads within it; the driver's own
// error code and the HRESULT of a failed driver creation travel apart, in
// AsioOpenOutcome.
enum class AsioConnectionResult : std::int32_t {
    ok = 0,
    // readDriverStaticData's failing read, which also ends the open
    channelsUnread = -1,
    bufferSizeUnread = -2,
    sampleRateUnread = -3,
    fallbackRateRefused = -5,
    fallbackRateUnread = -6,
    // the open's failing step
    driverNotLoaded = -100,  // no catalog, no driver of that name, or COM creation failed
    initFailed,
    sampleRateNotSet,
    buffersNotCreated,  // also: no block size the plug-in buffers hold
    startFailed,
    quitBegun,  // in one of the open's boxes: the driver is left for the shut-down
};

// The result's name, for boxes and test output.
const char* asioConnectionResultText(AsioConnectionResult result);

struct AsioOpenOutcome {
    AsioConnectionResult result;
    std::int32_t detail;    // the failing driver call's ASIOError, else 0
    std::int32_t comError;  // for driverNotLoaded: the HRESULT of a failed COM creation, else 0
};

// Loads the named driver through the catalog, negotiates the rate, creates the
// buffers, starts the driver and tells an open plug-in the rate and block size.
// A failure takes the connection down, by the close's own steps, to the state
// the failing step leaves (connection.state): released when the driver could
// not be initialised or read, initialised when no rate, buffers or start
// could be had (buffersCreated when the buffers were made but their channel
// infos or latencies could not be read), so that its control panel can still
// be opened; the close takes down the rest.
// A quit begun in one of its boxes ends it there, with nothing more started.
// The named driver is the first catalog entry listed under that name.
AsioOpenOutcome openAsioConnection(HostContext& host, const char* driverName);
// The same for catalog entry `entryIndex`, the "&ASIO" menu's position: two
// drivers whose names agree in the first 60 characters each open their own.
AsioOpenOutcome openAsioConnectionAt(HostContext& host, int entryIndex);
// The open's first step: the named driver loaded through the catalog and held
// by the connection (state loaded).
AsioOpenOutcome loadConnectionDriver(HostContext& host, const char* driverName);
// Stops a running stream, leaving its buffers for the close (the quit request).
void stopAsioConnection(HostContext& host);
// The inverse of the open, from whatever state it left: stop, dispose, exit.
void closeAsioConnection(HostContext& host);
// The device commands on whatever driver the connection holds; with none they
// answer ASE_NotPresent.
ASIOError openAsioControlPanel(HostContext& host);
// The rate set and the start again, on a connection that runs (the sample-rate
// keys after their reopen).
void repeatAsioRateAndStart(HostContext& host);
AsioConnectionResult readDriverStaticData(AsioConnection& connection);
ASIOError createConnectionBuffers(AsioConnection& connection);
// The block size the buffers are created with: the driver's preferred size
// when the plug-in buffers hold it, else the largest size within them that the
// driver's minimum, maximum and granularity allow (-1: powers of two, 0: any
// size); 0 when there is none.
AsioLong connectionBlockSize(const AsioConnection& connection);

// Driver callbacks answered here; the buffer switch ones are in buffer_switch.h.
// Both may come on any thread and only store into host.driverSignals (a
// resync realigns the MIDI clock at once); the main thread acts on the rest.
void sampleRateChangedHandler(ASIOSampleRate sRate);
AsioLong asioMessageHandler(AsioLong selector, AsioLong value, void* message, double* opt);
