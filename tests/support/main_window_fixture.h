// A fresh process state and main window for each in-process test of the
// window, its handlers and the host callback.
#pragma once

#include <gtest/gtest.h>

#include "app/host_context.h"
#include "app/main_window.h"
#include "tests/support/fake_plugin.h"
#include "tests/support/scoped_host_binding.h"

class MainWindowFixture : public ::testing::Test {
protected:
    HostContext host;
    ScopedHostBinding binding{host};
    FakePlugin plugin;

    void SetUp() override { ASSERT_TRUE(createMainWindow(host, GetModuleHandleA(nullptr))); }

    void TearDown() override
    {
        if (IsWindow(host.mainWindow))
            DestroyWindow(host.mainWindow);
        UnregisterClassA(kMainWindowClass, GetModuleHandleA(nullptr));
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};
