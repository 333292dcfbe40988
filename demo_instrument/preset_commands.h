// The four preset commands the host forwards with effVendorSpecific, index =
// the host's menu command id. The instrument picks the file itself with the
// common open and save dialogs, owned by the host's window; a test names the
// file in LUMBRA_DEMO_PRESET_FILE instead, and then no dialog or message shows.
#pragma once

#include "demo_instrument/demo_instance.h"

enum : VstInt32 {
    kLoadBankCommand = 30000,
    kSaveBankCommand = 30001,
    kLoadProgramCommand = 30002,
    kSaveProgramCommand = 30003,
};

constexpr const char* kPresetFileVariable = "LUMBRA_DEMO_PRESET_FILE";

bool isPresetCommand(VstInt32 index);
// 1 when the file was loaded or saved; 0 when cancelled or refused, with the
// programs left as they were.
VstIntPtr runPresetCommand(DemoInstance& instance, VstInt32 command);
