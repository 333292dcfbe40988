// The host's own panel of the plug-in's parameters, filling the main window
// when the plug-in has no editor: a header line with the instrument and its
// program, then one row per parameter (its name, a slider, the value as the
// plug-in displays it), at most kPanelRows rows at once with a scroll bar
// beyond that.
#pragma once

#include <windows.h>

#include <cstdint>

struct HostContext;

// At the main window's 20 ms timer: five read-backs a second.
constexpr std::int32_t kParameterReadBackTicks = 10;

// Builds the panel for host.plugin in the main window and sizes the window to
// it. False, with no panel, when the controls cannot be made.
bool openParameterPanel(HostContext& host);
bool parameterPanelOpen(const HostContext& host);
// F1 and F2 hide and show it, as they close and open an editor.
void hideParameterPanel(HostContext& host);
void showParameterPanel(HostContext& host);
// At every timer tick: every kParameterReadBackTicks-th one reads back what
// the plug-in changed itself (values, texts, program) and shows it, without
// setting anything in the plug-in.
void readBackParameterPanel(HostContext& host);
// The same read-back at once, after the program keys.
void refreshParameterPanel(HostContext& host);
// The main window keeps the focus, so the wheel comes to it: over a slider it
// moves the slider, elsewhere it scrolls the rows.
void routeWheelToParameterPanel(HostContext& host, WPARAM wParam, LPARAM lParam);
