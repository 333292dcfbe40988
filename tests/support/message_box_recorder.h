// Stands in for the platform's message box while it lives, recording every
// box the code under test would have shown and answering each with OK.
#pragma once

#include <string>
#include <vector>

#include "app/platform_seam.h"

struct ShownBox {
    HWND owner;
    std::string caption;
    std::string text;
    UINT type;
    DWORD thread;  // the thread that would have shown it
};

class MessageBoxRecorder {
public:
    MessageBoxRecorder() : previous(platform.messageBox)
    {
        shown().clear();
        platform.messageBox = record;
    }
    ~MessageBoxRecorder() { platform.messageBox = previous; }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    static std::vector<ShownBox>& shown()
    {
        static std::vector<ShownBox> boxes;
        return boxes;
    }

private:
    static int WINAPI record(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
    {
        shown().push_back({owner, caption ? caption : "", text ? text : "", type, GetCurrentThreadId()});
        return IDOK;
    }

    decltype(platform.messageBox) previous;
};
