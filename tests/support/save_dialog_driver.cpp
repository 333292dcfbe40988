/*
 * Polls the windows of one process until a visible save dialog turns up, answers it, and then
 * confirms follow-up prompts until that dialog is gone. The constructor starts the polling thread
 * and the destructor stops and joins it, so one driver object handles one dialog. The thread
 * reports back through atomics that the waiting test reads.
 */
#include "tests/support/save_dialog_driver.h"

#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/window_queries.h"

namespace {

constexpr char kDialogClass[] = "#32770";
constexpr int kFileNameBox = 1148;  // cmb13
constexpr DWORD kSendTimeoutMs = 2000;

// The control with the box's id may be a combo box wrapped around the real edit control; text has
// to go to the inner edit. Falls back to the box itself, and gives null when the dialog has no
// such control.
HWND fileNameEdit(HWND dialog)
{
    HWND box = GetDlgItem(dialog, kFileNameBox);
    if (box != nullptr && windowClassName(box) != "Edit") {
        HWND inner = findDescendant(box, "Edit");
        if (inner != nullptr)
            return inner;
    }
    return box;
}

// Posted, not sent: a Save press can open a nested prompt, and a sent message would not return
// until that prompt is answered, which is this same thread's job.
void press(HWND dialog, int button)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

}  // namespace

bool isSaveDialog(HWND dialog) { return GetDlgItem(dialog, kFileNameBox) != nullptr; }

// thread_ is the last member declared, so everything drive() reads is initialised before the
// thread starts.
SaveDialogDriver::SaveDialogDriver(DWORD processId, std::string fileName)
    : processId_(processId), fileName_(std::move(fileName)), thread_([this] { drive(); })
{
}

SaveDialogDriver::~SaveDialogDriver()
{
    stopping_ = true;
    thread_.join();
}

bool SaveDialogDriver::waitUntilAnswered(unsigned timeoutMs) const
{
    return waitUntil([this] { return answered_.load(); }, timeoutMs);
}

// typed_ is a plain string, so it is read only after typedReady_ is set; the thread sets that flag
// after its one write.
std::string SaveDialogDriver::typedName() const { return typedReady_ ? typed_ : std::string(); }

void SaveDialogDriver::drive()
{
    HWND dialog = nullptr;
    std::vector<HWND> prompts;
    while (!stopping_ && !answered_) {
        Sleep(5);
        if (dialog == nullptr) {
            for (HWND candidate : topLevelWindows(processId_, kDialogClass)) {
                if (!IsWindowVisible(candidate) || !isSaveDialog(candidate))
                    continue;
                HWND edit = fileNameEdit(candidate);
                if (fileName_.empty()) {
                    press(candidate, IDCANCEL);
                } else {
                    DWORD_PTR ignored = 0;
                    // The timeout keeps a process that does not answer from blocking this thread,
                    // and so the join in the destructor, for good.
                    SendMessageTimeoutA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(fileName_.c_str()), SMTO_BLOCK,
                                        kSendTimeoutMs, &ignored);
                    typed_ = controlText(edit);
                    typedReady_ = true;
                    press(candidate, IDOK);
                }
                dialog = candidate;
                break;
            }
            continue;
        }
        // A hidden dialog counts as gone, even if its window is not destroyed yet.
        if (!IsWindow(dialog) || !IsWindowVisible(dialog)) {
            answered_ = true;
            break;
        }
        // The dialog's own question before it overwrites a file.
        for (HWND prompt : topLevelWindows(processId_, kDialogClass)) {
            if (prompt == dialog || !IsWindowVisible(prompt) || isSaveDialog(prompt))
                continue;
            // A prompt can stay visible over several 5 ms rounds; remembering it keeps the button
            // from being pressed twice.
            bool seen = false;
            for (HWND p : prompts) seen = seen || p == prompt;
            if (seen)
                continue;
            prompts.push_back(prompt);
            press(prompt, IDYES);
        }
    }
}
