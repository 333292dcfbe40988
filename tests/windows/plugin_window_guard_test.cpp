// The instrument's windows inside loops the host does not own: the faulting
// fixture, loaded in-process behind the window guard, opens its editor in a
// window of the test's; one of its window procedures (its class's, or the one
// it sets afterwards) or its TIMERPROC faults while a message box's modal
// loop (MessageBoxA's own) or a menu's (TrackPopupMenu's) runs. The guard
// takes the instrument out of play with the call that faulted, the box or
// menu goes on and ends as the user ends it, and nothing reaches the
// instrument afterwards (the fixture would end this process with 77).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/host_context.h"
#include "plugin/plugin_guard.h"
#include "plugin/plugin_window_guard.h"
#include "tests/fixture_plugins/fixture_plugins.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kBoxCaption[] = "Window guard test";
constexpr UINT kPostedToEditor = WM_APP + 1;
constexpr DWORD kModalLoopLimitMs = 5000;

enum class ModalLoop { messageBox, menu };

struct ModalFaultCase {
    const char* name;
    const char* plan;    // LUMBRA_FAULT_PLAN
    UINT editorMessage;  // posted to the editor before the loop begins; 0 none
    ModalLoop loop;
    PluginCallSite call;  // what the guard names
};

void PrintTo(const ModalFaultCase& c, std::ostream* out) { *out << c.name; }

const ModalFaultCase kModalFaults[] = {
    {"PostedMessageInABox",
     "window:0x8001 1 access_violation",
     kPostedToEditor,
     ModalLoop::messageBox,
     {PluginCallSite::windowProcedure, static_cast<VstInt32>(kPostedToEditor)}},
    {"WmTimerInABox",
     "window:0x113 2 illegal_instruction",
     0,
     ModalLoop::messageBox,
     {PluginCallSite::windowProcedure, WM_TIMER}},
    {"TimerProcedureInABox",
     "timerproc 2 access_violation",
     0,
     ModalLoop::messageBox,
     {PluginCallSite::timerProcedure, 0}},
    {"ClickInABox",
     "window:0x201 1 access_violation",
     WM_LBUTTONDOWN,
     ModalLoop::messageBox,
     {PluginCallSite::windowProcedure, WM_LBUTTONDOWN}},
    // In the procedure the editor put into its window after it was made.
    {"PostedMessageToTheLaterProcedureInABox",
     "subclass:0x8001 1 access_violation",
     kPostedToEditor,
     ModalLoop::messageBox,
     {PluginCallSite::windowProcedure, static_cast<VstInt32>(kPostedToEditor)}},
    // A menu's loop takes the mouse for itself; other messages it dispatches.
    {"PostedMessageInAMenu",
     "window:0x8001 1 access_violation",
     kPostedToEditor,
     ModalLoop::menu,
     {PluginCallSite::windowProcedure, static_cast<VstInt32>(kPostedToEditor)}},
};

// Run by the test's own thread timer, inside the modal loop: ends it once
// the instrument is out of play, or at the limit.
HostContext* g_host = nullptr;
DWORD g_loopBegan = 0;

void CALLBACK endModalLoopOnceFaulted(HWND, UINT, UINT_PTR, DWORD)
{
    if (pluginInPlay(*g_host) && GetTickCount() - g_loopBegan < kModalLoopLimitMs)
        return;
    if (HWND box = FindWindowA("#32770", kBoxCaption))
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    EndMenu();
}

class PluginWindowGuard : public ::testing::TestWithParam<ModalFaultCase> {
protected:
    void SetUp() override
    {
        host.mainThreadId = GetCurrentThreadId();
        host.pluginLibrary = LoadLibraryA((binFolder() + "fixture_faulting.dll").c_str());
        ASSERT_NE(host.pluginLibrary, nullptr);
        guardPluginWindows(host);
        SetEnvironmentVariableA("LUMBRA_FAULT_PLAN", GetParam().plan);
        host.plugin = exportedFunction<VstPluginEntry>(host.pluginLibrary, "main")(nullptr);
        SetEnvironmentVariableA("LUMBRA_FAULT_PLAN", nullptr);
        ASSERT_NE(host.plugin, nullptr);
        host.mainWindow = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 400,
                                          nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host.mainWindow, nullptr);
        dispatchToPlugin(host, effEditOpen, 0, 0, host.mainWindow);
        editor = FindWindowExA(host.mainWindow, nullptr, kFixtureEditorClass, nullptr);
        ASSERT_NE(editor, nullptr);
        g_host = &host;
    }

    // The plug-in's library stays loaded: once out of play its code may
    // still be reached by a window of its own.
    void TearDown() override
    {
        if (host.mainWindow != nullptr)
            DestroyWindow(host.mainWindow);
        g_host = nullptr;
    }

    void runModalLoop(ModalLoop loop)
    {
        g_loopBegan = GetTickCount();
        const UINT_PTR closer = SetTimer(nullptr, 0, 20, endModalLoopOnceFaulted);
        if (loop == ModalLoop::messageBox) {
            MessageBoxA(host.mainWindow, "The instrument's windows go on meanwhile.", kBoxCaption, MB_OK);
        } else {
            HMENU menu = CreatePopupMenu();
            AppendMenuA(menu, MF_STRING, 1, "Item");
            SetForegroundWindow(host.mainWindow);
            TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, host.mainWindow, nullptr);
            DestroyMenu(menu);
        }
        KillTimer(nullptr, closer);
    }

    HostContext host;
    ScopedHostBinding binding{host};
    HWND editor = nullptr;
};

TEST_P(PluginWindowGuard, AFaultInsideAModalLoopIsTheGuardsAndTheLoopGoesOn)
{
    const ModalFaultCase& c = GetParam();
    if (c.editorMessage != 0) {
        ASSERT_TRUE(PostMessageA(editor, c.editorMessage, MK_LBUTTON, MAKELPARAM(10, 10)));
    }
    runModalLoop(c.loop);
    ASSERT_FALSE(pluginInPlay(host)) << "no fault within " << kModalLoopLimitMs << " ms";
    EXPECT_EQ(host.pluginGuard.phase.load(), PluginPhase::faulted);
    EXPECT_EQ(host.pluginGuard.fault.call.kind, c.call.kind);
    EXPECT_EQ(host.pluginGuard.fault.call.opcode, c.call.opcode);
    EXPECT_NE(host.pluginGuard.fault.code, 0u);
    EXPECT_TRUE(host.pluginGuard.windowsSealed);
    EXPECT_TRUE(IsWindow(editor)) << "the window stays, sealed";

    // Its timers still run and messages still come: none may reach it.
    PostMessageA(editor, kPostedToEditor, 0, 0);
    const DWORD began = GetTickCount();
    while (GetTickCount() - began < 200) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(10);
    }
    EXPECT_EQ(host.pluginGuard.fault.call.kind, c.call.kind) << "the first fault is kept";
}

INSTANTIATE_TEST_SUITE_P(ModalFaults, PluginWindowGuard, ::testing::ValuesIn(kModalFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
