// Answers the save dialogs of one process as a user would, from a thread of
// its own: types a file name into the name box and presses Save, or presses
// Cancel, and says yes when the dialog asks before overwriting.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

// A save dialog is a dialog with a file name box (cmb13, id 1148); a message
// box has none.
bool isSaveDialog(HWND dialog);

class SaveDialogDriver {
public:
    // An empty fileName cancels the dialog.
    SaveDialogDriver(DWORD processId, std::string fileName);
    ~SaveDialogDriver();
    SaveDialogDriver(const SaveDialogDriver&) = delete;
    SaveDialogDriver& operator=(const SaveDialogDriver&) = delete;

    // True once a save dialog was answered and has gone again.
    bool waitUntilAnswered(unsigned timeoutMs) const;
    // The text of the name box as typed, read back before Save was pressed.
    std::string typedName() const;

private:
    void drive();

    const DWORD processId_;
    const std::string fileName_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> answered_{false};
    std::string typed_;
    std::atomic<bool> typedReady_{false};
    std::thread thread_;
};
