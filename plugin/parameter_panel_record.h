// The state of the host's own panel of the plug-in's parameters, shown in
// place of the editor a plug-in does not have. Main thread only.
#pragma once

#include <cstdint>

struct HWND__;

// Rows of controls on the panel; with more parameters the rows show a part
// of them and a scroll bar picks which.
constexpr std::int32_t kPanelRows = 16;

struct ParameterRowControls {
    HWND__* name = nullptr;    // static text
    HWND__* slider = nullptr;  // trackbar, 0 ... kSliderSteps
    HWND__* value = nullptr;   // static text: the plug-in's display and label
};

struct ParameterPanel {
    HWND__* window = nullptr;  // null unless the plug-in has no editor of its own
    HWND__* header = nullptr;
    HWND__* scrollBar = nullptr;  // null unless there are more parameters than rows
    ParameterRowControls rows[kPanelRows] = {};
    std::int32_t parameterCount = 0;
    std::int32_t rowCount = 0;        // rows in use: the smaller of parameterCount and kPanelRows
    std::int32_t firstParameter = 0;  // the parameter row 0 shows
    std::int32_t ticksUntilReadBack = 0;
};
