// Design notes. The controls are the standard ones (static text,
// "msctls_trackbar32", a scroll bar control) so that screen readers and the
// mouse work with them; the name is created before its slider, which is how
// a screen reader finds the slider's label. Only kPanelRows rows of controls
// exist whatever the parameter count: scrolling shows other parameters in
// them, so a plug-in with thousands of parameters costs no more windows.
//
// The keyboard focus stays with the main window, whose keys play the
// instrument: a slider or the scroll bar that takes the focus on a click
// hands it straight back. Values go to the plug-in only from a slider's own
// notification (mouse or wheel); the read-back moves sliders with TBM_SETPOS,
// which sends none, so nothing the plug-in changed itself is set again.
//
// The wheel is the panel's own: Wine 8's trackbar does not move by it and a
// Windows one moves the other way (up to lower values), so the sliders hand
// it to the panel, which moves the slider under the cursor up to higher
// values or scrolls the rows.
//
// Checked under Wine 8, both widths: a click gives the trackbar the focus
// (taken back at once), and WindowFromPoint finds a trackbar under the
// cursor. Wine's oleacc gives a trackbar neither the slider role nor a name
// (its client object answers with no name at all), so a Windows machine must
// confirm that a screen reader names each slider after its static text, and
// that the wheel reaches the main window (or, with "scroll inactive
// windows", the control under the cursor).
#include "plugin/parameter_panel.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "app/host_context.h"
#include "plugin/parameter_panel_rules.h"
#include "plugin/plugin_guard.h"

namespace {

constexpr char kPanelClass[] = "LumbraParameterPanel";
constexpr char kNoParametersText[] = "This instrument has no parameters.";

// Layout, in pixels.
constexpr int kMargin = 10;
constexpr int kGap = 8;
constexpr int kLineHeight = 20;
constexpr int kRowHeight = 28;
constexpr int kNameWidth = 200;
constexpr int kSliderWidth = 240;
constexpr int kValueWidth = 150;
constexpr int kContentWidth = kNameWidth + kGap + kSliderWidth + kGap + kValueWidth;
constexpr int kRowsTop = kMargin + kLineHeight + kGap;
constexpr int kSliderLine = kSliderSteps / 100;
constexpr int kSliderPage = kSliderSteps / 10;
constexpr std::size_t kValueTextCapacity = 2 * kPluginTextCapacity;

// --- Every call the panel makes into the plug-in, each through the guard.

void readPluginText(HostContext& host, VstInt32 opcode, VstInt32 index, char (&text)[kPluginTextCapacity])
{
    std::memset(text, 0, sizeof(text));
    dispatchToPlugin(host, opcode, index, 0, text);
    text[kPluginTextCapacity - 1] = '\0';
}

VstIntPtr currentProgram(HostContext& host) { return dispatchToPlugin(host, effGetProgram, 0, 0, nullptr); }

float readParameter(HostContext& host, VstInt32 index)
{
    float value = 0.0f;
    if (host.plugin->getParameter != nullptr)
        runGuarded(host, {PluginCallSite::getParameter, 0},
                   [&] { value = host.plugin->getParameter(host.plugin, index); });
    return value;
}

void writeParameter(HostContext& host, VstInt32 index, float value)
{
    if (host.plugin->setParameter != nullptr)
        runGuarded(host, {PluginCallSite::setParameter, 0},
                   [&] { host.plugin->setParameter(host.plugin, index, value); });
}

// --- Showing.

// Only a changed text is set, so the read-back does not make the rows flicker.
void setTextIfChanged(HWND control, const char* text)
{
    char shown[kValueTextCapacity] = {};
    GetWindowTextA(control, shown, sizeof(shown));
    if (std::strcmp(shown, text) != 0)
        SetWindowTextA(control, text);
}

void showHeader(HostContext& host)
{
    char effectName[kPluginTextCapacity];
    char productName[kPluginTextCapacity];
    char programName[kPluginTextCapacity];
    readPluginText(host, effGetEffectName, 0, effectName);
    readPluginText(host, effGetProductString, 0, productName);
    const VstIntPtr program = currentProgram(host);
    readPluginText(host, effGetProgramName, 0, programName);
    char header[kValueTextCapacity];
    panelHeaderText(effectName, productName, program, programName, header, sizeof(header));
    setTextIfChanged(host.parameterPanel.header, header);
}

void showRow(HostContext& host, std::int32_t row)
{
    const ParameterRowControls& controls = host.parameterPanel.rows[row];
    const VstInt32 index = host.parameterPanel.firstParameter + row;
    char raw[kPluginTextCapacity];
    char text[kValueTextCapacity];
    readPluginText(host, effGetParamName, index, raw);
    parameterRowName(raw, index, text, sizeof(text));
    setTextIfChanged(controls.name, text);

    // A slider being dragged keeps where the mouse puts it.
    const LPARAM position = sliderPosition(readParameter(host, index));
    if (GetCapture() != controls.slider && SendMessageA(controls.slider, TBM_GETPOS, 0, 0) != position)
        SendMessageA(controls.slider, TBM_SETPOS, TRUE, position);

    char label[kPluginTextCapacity];
    readPluginText(host, effGetParamDisplay, index, raw);
    readPluginText(host, effGetParamLabel, index, label);
    parameterValueText(raw, label, text, sizeof(text));
    setTextIfChanged(controls.value, text);
}

// A plug-in out of play answers nothing: what the panel last showed stays.
void showPanel(HostContext& host)
{
    if (!pluginInPlay(host))
        return;
    showHeader(host);
    for (std::int32_t row = 0; row < host.parameterPanel.rowCount && pluginInPlay(host); ++row) showRow(host, row);
}

// --- The user's moves.

void sliderMoved(HostContext& host, HWND slider)
{
    const ParameterPanel& panel = host.parameterPanel;
    for (std::int32_t row = 0; row < panel.rowCount; ++row) {
        if (slider == nullptr || panel.rows[row].slider != slider)
            continue;
        const VstInt32 index = panel.firstParameter + row;
        const auto position = static_cast<std::int32_t>(SendMessageA(slider, TBM_GETPOS, 0, 0));
        // The end of a drag notifies again at the same place.
        if (position != sliderPosition(readParameter(host, index)))
            writeParameter(host, index, sliderValue(position));
        showRow(host, row);
        return;
    }
}

void scrollTo(HostContext& host, std::int32_t first)
{
    ParameterPanel& panel = host.parameterPanel;
    first = std::clamp(first, 0, panel.parameterCount - panel.rowCount);
    if (first == panel.firstParameter)
        return;
    panel.firstParameter = first;
    SetScrollPos(panel.scrollBar, SB_CTL, first, TRUE);
    showPanel(host);
}

void scrollBarMoved(HostContext& host, WORD request)
{
    const ParameterPanel& panel = host.parameterPanel;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_TRACKPOS;
    switch (request) {
    case SB_LINEUP:
        return scrollTo(host, panel.firstParameter - 1);
    case SB_LINEDOWN:
        return scrollTo(host, panel.firstParameter + 1);
    case SB_PAGEUP:
        return scrollTo(host, panel.firstParameter - kPanelRows);
    case SB_PAGEDOWN:
        return scrollTo(host, panel.firstParameter + kPanelRows);
    case SB_TOP:
        return scrollTo(host, 0);
    case SB_BOTTOM:
        return scrollTo(host, panel.parameterCount);
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        GetScrollInfo(panel.scrollBar, SB_CTL, &info);
        return scrollTo(host, info.nTrackPos);
    default:
        return;
    }
}

HWND sliderUnder(const ParameterPanel& panel, LPARAM screenPoint)
{
    const POINT cursor = {static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
    HWND under = WindowFromPoint(cursor);
    for (std::int32_t row = 0; row < panel.rowCount; ++row)
        if (under != nullptr && panel.rows[row].slider == under)
            return under;
    return nullptr;
}

// Over a slider the wheel moves it, up to higher values, a line a notch;
// elsewhere it scrolls the rows as many as the system's wheel setting says.
void wheelTurned(HostContext& host, int delta, LPARAM screenPoint)
{
    if (HWND slider = sliderUnder(host.parameterPanel, screenPoint)) {
        const LRESULT position = SendMessageA(slider, TBM_GETPOS, 0, 0) + delta * kSliderLine / WHEEL_DELTA;
        SendMessageA(slider, TBM_SETPOS, TRUE, std::clamp<LRESULT>(position, 0, kSliderSteps));
        sliderMoved(host, slider);
        return;
    }
    UINT lines = 3;
    SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    const std::int32_t rows = lines > static_cast<UINT>(kPanelRows) ? kPanelRows : static_cast<std::int32_t>(lines);
    scrollTo(host, host.parameterPanel.firstParameter - delta * rows / WHEEL_DELTA);
}

LRESULT CALLBACK parameterPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HostContext& host = hostContext();  // the window procedure carries no pointer of ours
    switch (message) {
    case WM_HSCROLL:
        sliderMoved(host, reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_VSCROLL:
        scrollBarMoved(host, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL:
        wheelTurned(host, GET_WHEEL_DELTA_WPARAM(wParam), lParam);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The sliders and the scroll bar: a click would give them the focus, which
// goes back to the main window at once; the wheel goes to the panel, so it
// moves a slider the same way wherever the trackbar's own handling differs.
LRESULT CALLBACK panelControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFOCUS:
        SetFocus(GetAncestor(window, GA_ROOT));
        return 0;
    case WM_MOUSEWHEEL:
        return SendMessageA(GetParent(window), message, wParam, lParam);
    default: {
        const auto classProcedure = reinterpret_cast<WNDPROC>(GetClassLongPtrA(window, GCLP_WNDPROC));
        return CallWindowProcA(classProcedure, window, message, wParam, lParam);
    }
    }
}

// --- Building.

HWND createControl(HWND panel, const char* className, DWORD style, int x, int y, int width, int height,
                   const char* text = "")
{
    HWND control =
        CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, panel, nullptr,
                        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(panel, GWLP_HINSTANCE)), nullptr);
    if (control != nullptr)
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return control;
}

HWND createText(HWND panel, int x, int y, int width, int height, const char* text = "")
{
    return createControl(panel, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_CENTERIMAGE, x, y, width, height,
                         text);
}

void subclassPanelControl(HWND control)
{
    if (control != nullptr)
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(panelControlProc));
}

void createRow(ParameterPanel& panel, std::int32_t row)
{
    const int y = kRowsTop + row * kRowHeight;
    ParameterRowControls& controls = panel.rows[row];
    controls.name = createText(panel.window, kMargin, y, kNameWidth, kRowHeight);
    controls.slider = createControl(panel.window, TRACKBAR_CLASSA, TBS_HORZ | TBS_NOTICKS, kMargin + kNameWidth + kGap,
                                    y, kSliderWidth, kRowHeight);
    SendMessageA(controls.slider, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageA(controls.slider, TBM_SETRANGEMAX, TRUE, kSliderSteps);
    SendMessageA(controls.slider, TBM_SETLINESIZE, 0, kSliderLine);
    SendMessageA(controls.slider, TBM_SETPAGESIZE, 0, kSliderPage);
    subclassPanelControl(controls.slider);
    controls.value =
        createText(panel.window, kMargin + kNameWidth + kGap + kSliderWidth + kGap, y, kValueWidth, kRowHeight);
}

void createScrollBar(ParameterPanel& panel)
{
    panel.scrollBar = createControl(panel.window, "SCROLLBAR", SBS_VERT, kMargin + kContentWidth + kGap, kRowsTop,
                                    GetSystemMetrics(SM_CXVSCROLL), kPanelRows * kRowHeight);
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMax = panel.parameterCount - 1;
    info.nPage = kPanelRows;
    SetScrollInfo(panel.scrollBar, SB_CTL, &info, FALSE);
    subclassPanelControl(panel.scrollBar);
}

bool registerPanelClass(HINSTANCE instance)
{
    WNDCLASSA windowClass = {};
    if (GetClassInfoA(instance, kPanelClass, &windowClass))
        return true;
    windowClass.lpfnWndProc = parameterPanelProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kPanelClass;
    return RegisterClassA(&windowClass) != 0;
}

// The window's frame and menu bar around a client area of this size.
void sizeWindowToClient(HWND window, int width, int height)
{
    RECT frame = {0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), GetMenu(window) != nullptr,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    const int frameHeight = frame.bottom - frame.top;
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frameHeight, SWP_NOMOVE | SWP_NOZORDER);
    // A menu bar that wraps onto a second line takes that line from the client area.
    RECT client;
    GetClientRect(window, &client);
    if (client.bottom < height)
        SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frameHeight + height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER);
}

}  // namespace

bool openParameterPanel(HostContext& host)
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(host.mainWindow, GWLP_HINSTANCE));
    if (!InitCommonControlsEx(&controls) || !registerPanelClass(instance))
        return false;

    ParameterPanel& panel = host.parameterPanel;
    panel = ParameterPanel{};
    panel.parameterCount = std::max<VstInt32>(host.plugin->numParams, 0);
    panel.rowCount = std::min(panel.parameterCount, kPanelRows);
    const bool scrolls = panel.parameterCount > kPanelRows;
    const int width = 2 * kMargin + kContentWidth + (scrolls ? kGap + GetSystemMetrics(SM_CXVSCROLL) : 0);
    const int height = kRowsTop + std::max(panel.rowCount, 1) * kRowHeight + kMargin;
    panel.window = CreateWindowExA(0, kPanelClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height,
                                   host.mainWindow, nullptr, instance, nullptr);
    if (panel.window == nullptr)
        return false;
    panel.header = createText(panel.window, kMargin, kMargin, width - 2 * kMargin, kLineHeight);
    if (panel.parameterCount == 0)
        createText(panel.window, kMargin, kRowsTop, kContentWidth, kRowHeight, kNoParametersText);
    for (std::int32_t row = 0; row < panel.rowCount; ++row) createRow(panel, row);
    if (scrolls)
        createScrollBar(panel);
    sizeWindowToClient(host.mainWindow, width, height);
    showPanel(host);
    return true;
}

bool parameterPanelOpen(const HostContext& host) { return host.parameterPanel.window != nullptr; }

void hideParameterPanel(HostContext& host) { ShowWindow(host.parameterPanel.window, SW_HIDE); }

void showParameterPanel(HostContext& host)
{
    // The fault response hid the panel with the plug-in's windows; it stays hidden.
    if (!pluginInPlay(host))
        return;
    ShowWindow(host.parameterPanel.window, SW_SHOW);
    showPanel(host);
}

void readBackParameterPanel(HostContext& host)
{
    ParameterPanel& panel = host.parameterPanel;
    if (panel.window == nullptr || --panel.ticksUntilReadBack > 0)
        return;
    panel.ticksUntilReadBack = kParameterReadBackTicks;
    refreshParameterPanel(host);
}

void refreshParameterPanel(HostContext& host)
{
    if (host.parameterPanel.window != nullptr && IsWindowVisible(host.parameterPanel.window))
        showPanel(host);
}

void routeWheelToParameterPanel(HostContext& host, WPARAM wParam, LPARAM lParam)
{
    if (host.parameterPanel.window != nullptr && IsWindowVisible(host.parameterPanel.window))
        SendMessageA(host.parameterPanel.window, WM_MOUSEWHEEL, wParam, lParam);
}
