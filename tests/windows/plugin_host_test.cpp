/*
 * Checks the host's side of the plug-in interface in process: what hostCallback answers a plug-in,
 * and what the host's own functions do to the plug-in and the main window. Most tests call
 * hostCallback directly with the fixture's fake effect, which records its calls in plugin.calls,
 * and then look at that record, the host's state or the window's size. hostCallback takes no host
 * argument, so it answers from whichever host is currently bound. The last two tests load a real
 * instrument through openPlugin and must pair it with closePlugin.
 */
#include "plugin/plugin_host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "tests/support/demo_log.h"
#include "tests/support/high_memory.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/scoped_host_binding.h"
#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"

namespace {

class PluginHostTest : public MainWindowFixture {
protected:
    // The outer size, frame, caption and menu bar included, which is why the expected sizes below
    // add system metrics to the requested client size.
    SIZE windowSize() const
    {
        const RECT rect = windowRect(host.mainWindow);
        return {rect.right - rect.left, rect.bottom - rect.top};
    }
};

// An opcode whose answer is fixed when index, value, pointer and float are all zero.
struct ConstantAnswer {
    VstInt32 opcode;
    VstIntPtr expected;
};

TEST_F(PluginHostTest, HostCallbackAnswersItsTableAndZeroForEverythingElse)
{
    const ConstantAnswer cases[] = {
        {audioMasterVersion, 7},
        {audioMasterGetVendorVersion, 5000},
        {audioMasterVendorSpecific, 1},
        {audioMasterGetLanguage, 1},
        {audioMasterAutomate, 0},
        {audioMasterWantMidi, 0},
        {audioMasterProcessEvents, 0},
        {audioMasterGetSampleRate, 0},
        {audioMasterGetBlockSize, 0},
        {audioMasterCanDo, 0},
        {audioMasterUpdateDisplay, 0},
        {99, 0},
        {-1, 0},
    };
    // The fake effect is passed rather than null so that a callback which wrongly called back into
    // the plug-in would show up in plugin.calls.
    for (const ConstantAnswer& c : cases)
        EXPECT_EQ(hostCallback(&plugin.effect, c.opcode, 0, 0, nullptr, 0.0f), c.expected) << "opcode " << c.opcode;
    EXPECT_TRUE(plugin.calls.empty());
}

TEST_F(PluginHostTest, CurrentIdIsFourAsciiLetters)
{
    VstIntPtr id = hostCallback(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f);
    // Goes from the highest byte to the lowest; the mask drops whatever lies above the byte after
    // the shift. An id of only three letters fails, since its top byte is 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        char letter = static_cast<char>((id >> shift) & 0xFF);
        EXPECT_TRUE((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) << "byte " << shift / 8;
    }
}

TEST_F(PluginHostTest, VendorStringIsLeftUntouchedAndProductStringIsCubaseVst)
{
    char text[64];
    // The fill leaves no terminator anywhere in the buffer. An empty string written for the vendor
    // would therefore replace the first x, and the product string matches only if the callback
    // also writes its terminating zero.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(hostCallback(nullptr, audioMasterGetVendorString, 0, 0, text, 0.0f), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(hostCallback(nullptr, audioMasterGetProductString, 0, 0, text, 0.0f), 0);
    EXPECT_STREQ(text, "Cubase VST");
}

TEST_F(PluginHostTest, IdleRequestIdlesTheEditorOnlyForAnEffect)
{
    EXPECT_EQ(hostCallback(nullptr, audioMasterIdle, 0, 0, nullptr, 0.0f), 0);
    EXPECT_TRUE(plugin.calls.empty());
    EXPECT_EQ(hostCallback(&plugin.effect, audioMasterIdle, 0, 0, nullptr, 0.0f), 0);
    ASSERT_EQ(plugin.calls.size(), 1u);
    EXPECT_EQ(plugin.calls[0].opcode, effEditIdle);
}

TEST_F(PluginHostTest, GetTimeGivesTheSameTransportRecordWhateverTheFilter)
{
    host.timeInfo.tempo = 100.0;
    host.timeInfo.flags = kVstTransportPlaying;
    // The filter travels as the value argument. Comparing addresses, not just fields, shows that
    // the plug-in gets the host's own record and not a copy.
    for (VstIntPtr filter : {0, 0xFFFF, 1 << 9}) {
        auto* info =
            reinterpret_cast<VstTimeInfo*>(hostCallback(nullptr, audioMasterGetTime, 0, filter, nullptr, 0.0f));
        ASSERT_EQ(info, &host.timeInfo);
        EXPECT_EQ(info->tempo, 100.0);
        EXPECT_EQ(info->flags, kVstTransportPlaying);
        EXPECT_EQ(info->samplePos, 0.0);
        EXPECT_EQ(info->ppqPos, 0.0);
    }
}

// The plug-in gets the record's address as the pointer-sized result: all of
// it, also where the address needs more than 32 bits.
TEST_F(PluginHostTest, GetTimeHandsOverTheWholeAddressOfARecordAbove4GB)
{
    HighPlaced<HostContext> highHost;
    VstIntPtr answer = 0;
    {
        // The binding lasts for this one call. An answer cut to 32 bits would lose the upper half
        // of the address and fail the comparison: 0x100001000 would come back as 0x1000.
        ScopedHostBinding binding(*highHost);
        answer = hostCallback(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f);
    }
    EXPECT_EQ(reinterpret_cast<VstTimeInfo*>(answer), &highHost->timeInfo);
}

TEST_F(PluginHostTest, SizeWindowRequestResizesWithoutMovingAndAddsNoThreePixels)
{
    RECT before;
    GetWindowRect(host.mainWindow, &before);
    EXPECT_EQ(hostCallback(&plugin.effect, audioMasterSizeWindow, 400, 300, nullptr, 0.0f), 0);
    SIZE size = windowSize();
    // A plug-in's own request gets the bare frame; the window sized by openPlugin is 3 pixels
    // wider for the same editor width.
    EXPECT_EQ(size.cx, 400 + 2 * GetSystemMetrics(SM_CXEDGE));
    EXPECT_EQ(size.cy,
              300 + GetSystemMetrics(SM_CYMENUSIZE) + GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYCAPTION) + 6);
    RECT after;
    GetWindowRect(host.mainWindow, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}

// A plug-in that asks for the largest sizes it can pass gets the largest
// window the system gives, not a size wrapped to a negative one.
TEST_F(PluginHostTest, SizeWindowRequestAtTheLimitsDoesNotWrap)
{
    // Adding the frame to this value overflows 32 bits: 2147483647 + 4 would wrap to -2147483645.
    const VstInt32 largest = std::numeric_limits<VstInt32>::max();
    EXPECT_EQ(hostCallback(&plugin.effect, audioMasterSizeWindow, largest, largest, nullptr, 0.0f), 0);
    const SIZE size = windowSize();
    // The system's limit depends on the screen, so the test asks only for a size far beyond a
    // wrapped or collapsed one.
    EXPECT_GT(size.cx, 1000);
    EXPECT_GT(size.cy, 1000);
}

// From inside its processing a plug-in calls on the driver's thread, which
// must do no window work: the requests wait for the main thread's timer.
TEST_F(PluginHostTest, RequestsFromAnotherThreadAreCarriedOutAtTheNextTimerTick)
{
    host.plugin = &plugin.effect;
    host.windowShown = true;
    const SIZE before = windowSize();
    std::thread driverThread([&] {
        hostCallback(&plugin.effect, audioMasterSizeWindow, 333, 222, nullptr, 0.0f);
        hostCallback(&plugin.effect, audioMasterIdle, 0, 0, nullptr, 0.0f);
    });
    // Joining first means both requests have been made before anything is checked, and
    // plugin.calls is read without a race. This thread handles no messages while it waits, so a
    // callback that resized the window itself would block here.
    driverThread.join();
    EXPECT_EQ(windowSize().cx, before.cx) << "resized on the driver's thread";
    EXPECT_TRUE(plugin.calls.empty()) << "the editor was idled on the driver's thread";

    // Sent directly, the tick is handled on this thread before the call returns, with no wait for
    // a real timer.
    SendMessageA(host.mainWindow, WM_TIMER, 1, 0);
    const SIZE after = windowSize();
    EXPECT_EQ(after.cx, 333 + 2 * GetSystemMetrics(SM_CXEDGE));
    EXPECT_EQ(after.cy,
              222 + GetSystemMetrics(SM_CYMENUSIZE) + GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYCAPTION) + 6);
    ASSERT_EQ(plugin.calls.size(), 1u);
    EXPECT_EQ(plugin.calls[0].opcode, effEditIdle);

    plugin.calls.clear();
    // A width that differs from the requested one, so that a second tick repeating the old request
    // would be noticed.
    MoveWindow(host.mainWindow, 100, 60, 500, 400, FALSE);
    SendMessageA(host.mainWindow, WM_TIMER, 1, 0);
    EXPECT_EQ(windowSize().cx, 500) << "a request is carried out once";
    EXPECT_TRUE(plugin.calls.empty());
}

TEST_F(PluginHostTest, EditorAndProgramHandlersDoNothingWithoutAPlugin)
{
    // Nothing here points host.plugin at the fake effect. Each handler has to cope with that by
    // itself, so returning without a crash is half of the result.
    closeEditor(host);
    openEditor(host);
    stepProgramDown(host);
    stepProgramUp(host);
    forwardPresetCommand(host, 30002);
    idleEditor(host);
    EXPECT_TRUE(plugin.calls.empty());
}

// The demo instrument lies beside the test binary, as beside Lumbra.exe.
TEST_F(PluginHostTest, OpensTheInstrumentBesideTheExecutableAndSizesTheWindowToItsEditor)
{
    host.sampleRate = 44100.0f;
    ASSERT_TRUE(openPlugin(host));
    ASSERT_NE(host.plugin, nullptr);
    ERect* rect = nullptr;
    host.plugin->dispatcher(host.plugin, effEditGetRect, 0, 0, &rect, 0.0f);
    ASSERT_NE(rect, nullptr);
    SIZE size = windowSize();
    // Opening adds 3 pixels to the width, unlike a later size request from the plug-in.
    EXPECT_EQ(size.cx, (rect->right - rect->left) + 2 * GetSystemMetrics(SM_CXEDGE) + 3);
    EXPECT_EQ(size.cy, (rect->bottom - rect->top) + GetSystemMetrics(SM_CYMENUSIZE) + GetSystemMetrics(SM_CYEDGE) +
                           GetSystemMetrics(SM_CYCAPTION) + 6);
    // With neither class nor title given, any child window counts as the editor's.
    EXPECT_NE(FindWindowExA(host.mainWindow, nullptr, nullptr, nullptr), nullptr) << "no editor child window";

    setPluginTitle(host);
    char caption[32] = {};
    GetWindowTextA(host.mainWindow, caption, sizeof(caption));
    EXPECT_STREQ(caption, "Quovix Lumbra");

    closePlugin(host);
    // GetModuleHandleA takes no reference of its own, so null means that closePlugin released the
    // last one.
    EXPECT_EQ(GetModuleHandleA("Lumbra.dll"), nullptr) << "the library stayed loaded";
}

// Instruments prepare their processing when resumed: rate and block size
// must come before, while the instrument is still suspended.
TEST_F(PluginHostTest, OpenTellsTheRateAndBlockSizeBeforeResumingThenOpensTheEditor)
{
    const std::string logPath = processTempPath("open-order.log");
    std::remove(logPath.c_str());
    SetEnvironmentVariableA("LUMBRA_DEMO_LOG", logPath.c_str());
    host.sampleRate = 44100.0f;
    const bool opened = openPlugin(host);
    // Closing and clearing the variable come before the assertion, which would leave the test at
    // once on failure and let the logging setting leak into later tests.
    closePlugin(host);
    SetEnvironmentVariableA("LUMBRA_DEMO_LOG", nullptr);
    ASSERT_TRUE(opened);

    const std::vector<std::string> expected = {
        "dispatcher 0 0 0 0 0 main",       // effOpen
        "dispatcher 10 0 0 0 44100 main",  // effSetSampleRate
        "dispatcher 11 0 4096 0 0 main",   // effSetBlockSize
        "dispatcher 12 0 1 0 0 main",      // effMainsChanged: resume
        "dispatcher 14 0 0 1 0 main",      // effEditOpen
        "dispatcher 13 0 0 1 0 main",      // effEditGetRect
    };
    std::vector<std::string> calls = dispatcherCalls(readLogLines(logPath));
    // The log also holds calls made after opening, so only the first six are compared. The length
    // is checked first because resize would pad a shorter list with empty strings.
    ASSERT_GE(calls.size(), expected.size());
    calls.resize(expected.size());
    EXPECT_EQ(calls, expected);
    std::remove(logPath.c_str());
}

}  // namespace
