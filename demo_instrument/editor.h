// The demo instrument's editor: a child window of the host's window, drawn
// with GDI: the instrument's name, the current program, a field to rename it
// and a keyboard on which held notes light up and that plays with the mouse.
// Main thread only.
#pragma once

#include "demo_instrument/demo_instance.h"

constexpr const char* kEditorClassName = "LumbraDemoEditor";

// DllMain: the class belongs to this DLL's instance handle.
void registerEditorClass(HINSTANCE module);
void unregisterEditorClass();

// Replaces an editor that is already open. False for a missing parent.
bool openEditor(DemoInstance& instance, HWND parent);
void closeEditor(DemoInstance& instance);
// Redraws what changed since the last look: program, names, held notes.
void refreshEditor(DemoInstance& instance);
