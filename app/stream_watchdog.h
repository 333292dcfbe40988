// Notices a stream that stopped calling back, as an unplugged USB interface
// does: the host would go silent and say nothing.
#pragma once

struct HostContext;

// Every timer tick: while a started stream runs the plug-in, no buffer switch
// for 0.5 s (or three blocks, if those are longer) declares the stream
// stalled for the MIDI (stream_stall.h); none for 2 s (or three blocks)
// finishes a running recording and shows one box. Switches that come back by
// themselves clear both. Time inside a main-thread call into the instrument
// is not counted (mainThreadFreeMs): the driver's thread may wait for it.
void watchStream(HostContext& host);
// After every reopen: the new stream is watched afresh from the next tick.
void restartStreamWatch(HostContext& host);
// The stream was told stopped and has not come back.
bool streamStopped(const HostContext& host);
