/*
 * Finds windows by class, process or parent, reads their text and geometry, and feeds them keys
 * and commands. Most calls here are plain Win32 queries that give an empty result on failure; keys
 * and commands are posted, so they return before the target has handled them. Shift is the
 * exception: it goes through the system's input state, not through one window's queue.
 */
#include "tests/support/window_queries.h"

#include "tests/support/test_support.h"

namespace {

constexpr UINT kControlReplyTimeoutMs = 2000;

// lParam of a key message: repeat count 1, scan code, previous state and
// transition bits as a first press or a release sets them.
LPARAM keyMessageFlags(UINT virtualKey, bool release)
{
    // The scan code sits in bits 16 to 23: scan code 0x1E gives 0x001E0001 for a press, and
    // 0xC01E0001 in the low 32 bits for a release.
    LPARAM flags = 1 | (static_cast<LPARAM>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)) << 16);
    if (release)
        flags |= (1L << 30) | (1L << 31);
    return flags;
}

// Returning FALSE ends the enumeration, so the first match is the one kept. The class name is
// compared with its exact case.
BOOL CALLBACK findClass(HWND window, LPARAM search)
{
    auto* wanted = reinterpret_cast<std::pair<const char*, HWND>*>(search);
    if (windowClassName(window) != wanted->first)
        return TRUE;
    wanted->second = window;
    return FALSE;
}

}  // namespace

// The zeroed buffer makes a failed call return an empty string.
std::string windowClassName(HWND window)
{
    char name[256] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

std::string windowCaption(HWND window)
{
    char caption[512] = {};
    GetWindowTextA(window, caption, sizeof(caption));
    return caption;
}

// Gives up on a hung process or after the timeout. The empty string returned then looks the same
// as an empty control.
std::string controlText(HWND control)
{
    char text[2048] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                             kControlReplyTimeoutMs, &copied))
        return {};
    return text;
}

RECT windowRect(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

SIZE clientSize(HWND window)
{
    RECT rect = {};
    GetClientRect(window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Passing the last hit back in makes FindWindowExA go on from there in z-order; the owner check
// then drops windows of other processes.
std::vector<HWND> topLevelWindows(DWORD processId, const char* className)
{
    std::vector<HWND> windows;
    HWND window = nullptr;
    while ((window = FindWindowExA(nullptr, window, className, nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId)
            windows.push_back(window);
    }
    return windows;
}

std::vector<HWND> childWindows(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

// EnumChildWindows also visits children of children. Its return value says nothing here, since
// stopping early is the normal way to succeed.
HWND findDescendant(HWND parent, const char* className)
{
    std::pair<const char*, HWND> search{className, nullptr};
    EnumChildWindows(parent, findClass, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

// True means the message was queued, not that the window has acted on it.
bool postKeyDown(HWND window, UINT virtualKey)
{
    return PostMessageA(window, WM_KEYDOWN, virtualKey, keyMessageFlags(virtualKey, false)) != 0;
}

bool postKeyUp(HWND window, UINT virtualKey)
{
    return PostMessageA(window, WM_KEYUP, virtualKey, keyMessageFlags(virtualKey, true)) != 0;
}

// A zero high word and a zero lParam mark the command as coming from a menu, not from a control.
bool postCommand(HWND window, WORD commandId)
{
    return PostMessageA(window, WM_COMMAND, MAKEWPARAM(commandId, 0), 0) != 0;
}

void holdShift(bool down)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_SHIFT;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    // The high bit, 0x8000, says whether the key is down now. SendInput only queues the input, so
    // the state can lag behind the call.
    waitUntil([&] { return ((GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0) == down; }, 2000);
    Sleep(100);
}
