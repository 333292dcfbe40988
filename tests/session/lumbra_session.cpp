// Drives the real Lumbra.exe as a musician would: keys and menu commands
// posted to its window, its save dialog answered, its message boxes read.
//
//   lumbra_session play <wav file> <bmp file>
//       plays a short phrase on the computer keyboard while recording it in
//       16 bits through the record menu and the save dialog, takes a picture
//       of the window with its menu bar, and quits.
//   lumbra_session panel <bmp file>
//       starts it with the test instrument that has no editor, steps to its
//       second program and takes a picture of the parameter panel it shows.
//   lumbra_session soak <seconds> <folder>
//       random commands with the driver running (driver and output picks,
//       rate keys, ports, keys, recordings into <folder>, editor F1/F2); fails
//       on a crash, a hang or resources that grow. Prints its figures.
//
// For play and soak the capture driver must be registered and chosen ("Last
// ASIO") already.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/command_ids.h"
#include "tests/support/host_run.h"
#include "tests/support/save_dialog_driver.h"
#include "tests/support/window_queries.h"

namespace {

constexpr unsigned kDialogTimeoutMs = 10000;
constexpr UINT kResponseTimeoutMs = 5000;

// C, E, G, C an octave up, then the chord: Z C B , on the bottom row.
const UINT kPhrase[] = {'Z', 'C', 'B', VK_OEM_COMMA};

// Answers the host's save dialog with `path` while `command` starts a recording.
bool startRecording(HostRun& run, HWND window, WORD command, const std::string& path)
{
    SaveDialogDriver dialog(run.processId(), path);
    postCommand(window, command);
    return dialog.waitUntilAnswered(kDialogTimeoutMs);
}

// The arpeggio, then the chord, with `whileHeld` run while the chord sounds.
template <class WhileHeld>
void playPhrase(HWND window, WhileHeld whileHeld)
{
    for (UINT key : kPhrase) {
        postKeyDown(window, key);
        Sleep(180);
        postKeyUp(window, key);
        Sleep(40);
    }
    for (UINT key : kPhrase) postKeyDown(window, key);
    Sleep(300);
    whileHeld();
    Sleep(300);
    for (UINT key : kPhrase) postKeyUp(window, key);
}

bool responds(HWND window)
{
    DWORD_PTR answer = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kResponseTimeoutMs, &answer) != 0;
}

// The window as it is on the screen, caption and menu bar included, as a
// 24-bit bottom-up BMP.
bool saveWindowPicture(HWND window, const std::string& path)
{
    const RECT rect = windowRect(window);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, previous);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int rowBytes = (width * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(rowBytes) * height);
    const int rows =
        GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rows != height)
        return false;

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                         std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return std::fclose(out) == 0 && written;
}

// Each caption once, with how often it came (the watcher answered them all).
void printBoxesSeen(const HostRun& run)
{
    std::map<std::string, int> counts;
    for (const MessageBoxSeen& box : run.watcher().messageBoxes()) ++counts["[" + box.caption + "] " + box.text];
    for (const auto& [box, count] : counts) std::printf("message box %dx: %s\n", count, box.c_str());
}

bool quit(HostRun& run)
{
    const std::optional<DWORD> exitCode = run.quit();
    if (!exitCode)
        std::fprintf(stderr, "Lumbra.exe did not quit\n");
    else if (*exitCode != 0)
        std::fprintf(stderr, "Lumbra.exe ended with %lu\n", *exitCode);
    return exitCode && *exitCode == 0;
}

HWND startHost(HostRun& run)
{
    if (!run.start()) {
        std::fprintf(stderr, "cannot start Lumbra.exe: %s\n", run.failure().c_str());
        return nullptr;
    }
    const HWND window = run.waitUntilShown(kHostTimeoutMs);
    if (!window)
        std::fprintf(stderr, "Lumbra.exe showed no window\n");
    return window;
}

int play(const std::string& wavPath, const std::string& picturePath)
{
    HostRun run("Lumbra.dll");
    const HWND window = startHost(run);
    if (!window)
        return 1;
    Sleep(300);
    if (!startRecording(run, window, kCommandRecord16, wavPath)) {
        std::fprintf(stderr, "the save dialog did not come or was not answered\n");
        return 1;
    }
    Sleep(200);
    // The picture shows the editor's keyboard lit by the held chord.
    bool pictured = false;
    playPhrase(window, [&] { pictured = saveWindowPicture(window, picturePath); });
    Sleep(500);  // the release tail
    postCommand(window, kCommandStopRecording);
    Sleep(300);
    if (!pictured)
        std::fprintf(stderr, "no picture of the window\n");
    printBoxesSeen(run);
    return quit(run) && pictured ? 0 : 1;
}

int picturePanel(const std::string& picturePath)
{
    HostRun run("fixture_no_editor.dll");
    const HWND window = startHost(run);
    if (!window)
        return 1;
    postKeyDown(window, VK_F12);
    postKeyUp(window, VK_F12);
    responds(window);
    Sleep(300);  // the repaint
    const bool pictured = saveWindowPicture(window, picturePath);
    if (!pictured)
        std::fprintf(stderr, "no picture of the window\n");
    printBoxesSeen(run);
    return quit(run) && pictured ? 0 : 1;
}

// What the system reports of the host process. Wine reports memory only;
// its handle and GUI object counts read as 0 and are shown as such.
struct Figures {
    DWORD handles = 0;
    DWORD gdiObjects = 0;
    DWORD userObjects = 0;
    SIZE_T committedBytes = 0;  // private memory committed (the page-file usage)
    SIZE_T workingSetBytes = 0;
};

Figures figuresOf(DWORD processId)
{
    Figures figures;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!process) {
        std::fprintf(stderr, "cannot open the host process: error %lu\n", GetLastError());
        return figures;
    }
    GetProcessHandleCount(process, &figures.handles);
    figures.gdiObjects = GetGuiResources(process, GR_GDIOBJECTS);
    figures.userObjects = GetGuiResources(process, GR_USEROBJECTS);
    PROCESS_MEMORY_COUNTERS memory = {};
    if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
        figures.committedBytes = memory.PagefileUsage;
        figures.workingSetBytes = memory.WorkingSetSize;
    }
    CloseHandle(process);
    return figures;
}

void printFigures(const char* when, const Figures& f)
{
    std::printf("%-16s handles %lu, GDI objects %lu, USER objects %lu, committed memory %lu KiB, working set %lu KiB\n",
                when, f.handles, f.gdiObjects, f.userObjects, static_cast<unsigned long>(f.committedBytes / 1024),
                static_cast<unsigned long>(f.workingSetBytes / 1024));
}

// Within a small margin: a few handles or objects, a few mebibytes of
// committed memory. A count the system does not report (0) is not compared.
bool withinMargin(const Figures& first, const Figures& last)
{
    auto steady = [](std::size_t before, std::size_t after, std::size_t margin) {
        return before == 0 || after <= before + margin;
    };
    return steady(first.handles, last.handles, 16) && steady(first.gdiObjects, last.gdiObjects, 16) &&
           steady(first.userObjects, last.userObjects, 16) &&
           steady(first.committedBytes, last.committedBytes, 4 * 1024 * 1024);
}

int soak(int seconds, const std::string& folder)
{
    HostRun run("Lumbra.dll");
    const HWND window = startHost(run);
    if (!window)
        return 1;
    std::mt19937 random(20261222);
    auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    const UINT noteKeys[] = {'Z', 'S', 'X', 'D', 'C', 'V', 'G', 'B', 'Q', 'W', 'E', 'R', 'T', VK_OEM_COMMA};
    const UINT controlKeys[] = {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_SPACE, VK_ESCAPE, VK_F5, VK_F6, VK_F7, VK_F8};

    const DWORD started = GetTickCount();
    bool recording = false;
    int recordings = 0, actions = 0;
    bool firstMinuteTaken = false;
    Figures afterFirstMinute;
    while (GetTickCount() - started < static_cast<DWORD>(seconds) * 1000u) {
        if (!firstMinuteTaken && GetTickCount() - started >= 60000u) {
            afterFirstMinute = figuresOf(run.processId());
            firstMinuteTaken = true;
        }
        switch (pick(9)) {
        case 0:
            postCommand(window, static_cast<WORD>(kCommandFirstDriver + pick(2)));
            break;
        case 1:
            postCommand(window, static_cast<WORD>(kCommandFirstOutputPair + pick(8)));
            break;
        case 2: {
            const bool shift = pick(2) == 1;
            if (shift)
                holdShift(true);
            postKeyDown(window, pick(2) ? VK_F3 : VK_F4);
            responds(window);
            if (shift)
                holdShift(false);
            break;
        }
        case 3:
            postCommand(window, static_cast<WORD>(kCommandFirstMidiPort + pick(2)));
            break;
        case 4: {
            const UINT key = noteKeys[pick(std::size(noteKeys))];
            postKeyDown(window, key);
            Sleep(static_cast<DWORD>(20 + pick(200)));
            postKeyUp(window, key);
            break;
        }
        case 5: {
            const UINT key = controlKeys[pick(std::size(controlKeys))];
            postKeyDown(window, key);
            postKeyUp(window, key);
            break;
        }
        case 6:
            if (recording) {
                postCommand(window, kCommandStopRecording);
                recording = false;
            } else {
                const std::string path = folder + "\\soak_" + std::to_string(++recordings) + ".wav";
                recording = startRecording(run, window, pick(2) ? kCommandRecord16 : kCommandRecordFloat, path);
                if (!recording)
                    std::fprintf(stderr, "recording %d did not start\n", recordings);
            }
            break;
        case 7:
            postKeyDown(window, VK_F1);
            break;
        case 8:
            postKeyDown(window, VK_F2);
            break;
        }
        ++actions;
        if (run.waitForExit(0)) {
            std::fprintf(stderr, "Lumbra.exe ended during the soak after %d actions\n", actions);
            return 1;
        }
        if (!responds(window)) {
            std::fprintf(stderr, "Lumbra.exe stopped answering after %d actions\n", actions);
            return 1;
        }
        Sleep(static_cast<DWORD>(20 + pick(120)));
    }
    if (recording)
        postCommand(window, kCommandStopRecording);
    postKeyDown(window, VK_F2);
    responds(window);
    const Figures atEnd = figuresOf(run.processId());
    if (!firstMinuteTaken)
        afterFirstMinute = atEnd;
    std::printf("%d actions in %d s, %d recordings\n", actions, seconds, recordings);
    printFigures("after 1 minute:", afterFirstMinute);
    printFigures("at the end:", atEnd);
    const bool steady = withinMargin(afterFirstMinute, atEnd);
    if (!steady)
        std::fprintf(stderr, "resources grew beyond the margin\n");
    printBoxesSeen(run);
    return quit(run) && steady ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "play" && argc == 4)
        return play(argv[2], argv[3]);
    if (command == "panel" && argc == 3)
        return picturePanel(argv[2]);
    if (command == "soak" && argc == 4)
        return soak(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr,
                 "usage: lumbra_session play <wav file> <bmp file>\n"
                 "       lumbra_session panel <bmp file>\n"
                 "       lumbra_session soak <seconds> <folder>\n");
    return 2;
}
