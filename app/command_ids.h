// Menu command ids (low word of WM_COMMAND's wParam) and menu bar positions.
#pragma once

// Numbers commands in blocks, so an id minus its block's first id gives an index: 40003 is driver
// 3. Menu bar positions count from 0.
enum CommandId : int {
    kCommandFirstOutputPair = 2000,
    kCommandLastOutputPair = 2029,
    kCommandRecord16 = 5000,
    kCommandRecordFloat = 5001,
    kCommandStopRecording = 5002,
    kCommandLoadBank = 30000,
    kCommandSaveBank = 30001,
    kCommandLoadProgram = 30002,
    kCommandSaveProgram = 30003,
    kCommandExit = 30004,
    kCommandFirstDriver = 40000,
    // Thirty ids; one more would collide with the control panel's.
    kCommandLastDriver = 40029,
    kCommandControlPanel = 40030,
    kCommandFirstMidiPort = 50000,
    kCommandLastMidiPort = 50019,
};

enum MenuBarPosition : int {
    kMenuFile = 0,
    kMenuAsio = 1,
    kMenuOutputs = 2,
    kMenuMidi = 3,
    kMenuRecord = 4,
};
