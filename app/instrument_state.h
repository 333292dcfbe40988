// The instrument comes back as it was left: its state is restored at
// start-up, saved at every orderly quit and, while the host runs, at most
// once a minute when it changed. A state that crashes the instrument is set
// aside and never applied again by itself.
#pragma once

#include <cstddef>

struct HostContext;

// The plug-in's opening, after effOpen, the rate and the block size, while it
// is still suspended: before its editor opens and before its first block.
void restoreInstrumentState(HostContext& host);

// The orderly quit, with the driver stopped and the editor still open, so
// that the close sequence that follows is unchanged. Nothing is saved for an
// instrument out of play: the last good file stays.
void saveInstrumentStateAtQuit(HostContext& host);

// Timer tick: the restore's box once the window is shown, the restore's
// mark cleared once the instrument has played a while, the autosave.
void serviceInstrumentState(HostContext& host);

// For the fault's box, when the fault came in the restore's own calls: where
// the state was set aside. Appends nothing otherwise.
void appendStateSetAsideByFault(const HostContext& host, char* text, std::size_t capacity);
