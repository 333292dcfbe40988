#include "tests/support/window_watcher.h"

#include <algorithm>

#include "tests/support/save_dialog_driver.h"
#include "tests/support/window_queries.h"

namespace {

constexpr char kDialogClass[] = "#32770";
constexpr char kMainWindowClass[] = "MainWClass";

// A message box shows its text in the one static control that has any text
// (the other static holds the icon).
std::string messageBoxText(HWND dialog)
{
    for (HWND child : childWindows(dialog)) {
        if (windowClassName(child) != "Static")
            continue;
        std::string text = windowCaption(child);
        if (!text.empty())
            return text;
    }
    return {};
}

}  // namespace

WindowWatcher::WindowWatcher(DWORD processId) : processId_(processId), thread_([this] { watch(); }) {}

WindowWatcher::~WindowWatcher() { stop(); }

std::vector<MessageBoxSeen> WindowWatcher::messageBoxes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

MainWindowSeen WindowWatcher::mainWindow() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return main_;
}

void WindowWatcher::leaveBoxesOpen(const std::string& caption)
{
    std::lock_guard<std::mutex> lock(mutex_);
    leaveOpen_ = caption;
}

void WindowWatcher::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

// A window shown only for a few milliseconds must still be caught, so the
// poll is as tight as Sleep allows.
void WindowWatcher::watch()
{
    while (!stopping_) {
        dismissNewMessageBoxes();
        noteMainWindow();
        Sleep(1);
    }
}

void WindowWatcher::dismissNewMessageBoxes()
{
    for (HWND dialog : topLevelWindows(processId_, kDialogClass)) {
        // Its texts are filled in before it is shown.
        if (!IsWindowVisible(dialog) || std::count(answered_.begin(), answered_.end(), dialog) != 0)
            continue;
        // Save dialogs are the test's to answer (SaveDialogDriver).
        if (isSaveDialog(dialog))
            continue;
        MessageBoxSeen box{windowCaption(dialog), messageBoxText(dialog), GetWindow(dialog, GW_OWNER) != nullptr};
        answered_.push_back(dialog);
        bool leaveOpen = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            boxes_.push_back(box);
            leaveOpen = box.caption == leaveOpen_;
        }
        if (!leaveOpen)
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }
}

void WindowWatcher::noteMainWindow()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (main_.everVisible)
        return;
    if (main_.window == nullptr) {
        std::vector<HWND> found = topLevelWindows(processId_, kMainWindowClass);
        if (found.empty())
            return;
        main_.window = found.front();
    }
    if (!IsWindowVisible(main_.window))
        return;
    main_.everVisible = true;
    main_.captionWhenFirstVisible = windowCaption(main_.window);
    main_.rectWhenFirstVisible = windowRect(main_.window);
}

std::string describeBoxes(const std::vector<MessageBoxSeen>& boxes)
{
    std::string text;
    for (const MessageBoxSeen& box : boxes) text += "[" + box.caption + "] \"" + box.text + "\"\n";
    return text.empty() ? "no message box" : text;
}
