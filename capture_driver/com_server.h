// The in-process COM server around CaptureDriver: class factory, the
// DllCanUnloadNow bookkeeping and the module's own path for registration.
#pragma once

#include <string>

// Counted by every driver object, so DllCanUnloadNow answers S_FALSE while one lives.
void comServerObjectCreated();
void comServerObjectDestroyed();

// Full path of CaptureAsio.dll as loaded.
std::string comServerModulePath();
