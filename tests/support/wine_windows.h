// Under Wine with no window manager (Xvfb), hiding or destroying a managed
// top-level window waits two seconds for a withdrawal that nobody sends; every
// message box and every host that quits would pay it. Unmanaged windows hide
// at once and keep the sizes the program gives them.
#pragma once

#include <gtest/gtest.h>

bool runningUnderWine();

// Makes the windows of processes started from now on unmanaged, for the life
// of the test binary; a setting already present in the prefix is left alone.
class UnmanagedWineWindows : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    bool setHere_ = false;
    bool keyCreatedHere_ = false;
};
