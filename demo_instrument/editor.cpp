/*
 * Runs the editor as a window whose user data points at its DemoInstance, so one window procedure
 * can hand messages to plain functions on that instance. A timer calls refreshEditor, which copies
 * the current program, edit count and held-note masks into EditorState and asks for a repaint when
 * a copy differs; the paint works from those copies. Mouse notes go the other way, queued as MIDI
 * for the next audio block, and return as lit keys through heldNotes. registerEditorClass has to
 * succeed before openEditor can work, and closing ends in WM_NCDESTROY, which resets EditorState.
 */
#include "demo_instrument/editor.h"

#include <cstdio>
#include <cstring>

#include "demo_instrument/demo_processing.h"

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMilliseconds = 30;  // held-note lights follow the playing within a frame or two
constexpr int kNameFieldId = 101;

constexpr COLORREF kBackground = RGB(34, 36, 44);
constexpr COLORREF kTitleColour = RGB(240, 200, 120);
constexpr COLORREF kTextColour = RGB(220, 220, 228);
constexpr COLORREF kWhiteKey = RGB(236, 236, 236);
constexpr COLORREF kBlackKey = RGB(30, 30, 34);
constexpr COLORREF kHeldWhiteKey = RGB(255, 170, 60);
constexpr COLORREF kHeldBlackKey = RGB(230, 120, 20);
constexpr COLORREF kKeyEdge = RGB(90, 90, 96);

HINSTANCE g_module = nullptr;
ATOM g_editorClass = 0;
WNDPROC g_editProcedure = nullptr;  // the "Edit" class procedure, the same for every field

// Null before WM_NCCREATE has stored the pointer and again once onFinalDestroy has zeroed it.
DemoInstance* instanceOf(HWND window)
{
    return reinterpret_cast<DemoInstance*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// One bit per note, 32 to a word: note 60 is bit 28 of word 1.
bool noteShown(const EditorState& editor, int note) { return (editor.shownNotes[note / 32] >> (note % 32) & 1u) != 0; }

// An opaque ExtTextOut with no characters paints just the background colour, so no brush has to be
// created and deleted. The DC keeps that background colour afterwards.
void fillBox(HDC dc, const RECT& box, COLORREF colour)
{
    SetBkColor(dc, colour);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &box, nullptr, 0, nullptr);
}

// The edge colour fills the whole key and the face covers all but a one-pixel rim, so a white key
// 15 pixels wide shows a face of 13.
void drawKey(HDC dc, const EditorState& editor, int note)
{
    const KeyBounds key = keyBounds(note);
    const bool black = isBlackKey(note);
    const bool held = noteShown(editor, note);
    const RECT outer = {key.left, key.top, key.right, key.bottom};
    const RECT inner = {key.left + 1, key.top + 1, key.right - 1, key.bottom - 1};
    fillBox(dc, outer, kKeyEdge);
    fillBox(dc, inner, held ? (black ? kHeldBlackKey : kHeldWhiteKey) : (black ? kBlackKey : kWhiteKey));
}

void drawKeyboard(HDC dc, const EditorState& editor)
{
    // White keys first: a black key overlaps its white neighbours and would be painted over by
    // them. noteAtPoint gives black keys the same precedence.
    for (int note = kKeyboardLowNote; note <= kKeyboardHighNote; ++note)
        if (!isBlackKey(note))
            drawKey(dc, editor, note);
    for (int note = kKeyboardLowNote; note <= kKeyboardHighNote; ++note)
        if (isBlackKey(note))
            drawKey(dc, editor, note);
}

// shownProgram is used as an index here, so the -1 that onCreate sets must be gone before the
// first paint; the refresh at the end of onCreate sees to that.
void drawTexts(HDC dc, const DemoInstance& instance)
{
    const EditorState& editor = instance.editor;
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ previousFont = SelectObject(dc, editor.titleFont);
    SetTextColor(dc, kTitleColour);
    TextOutA(dc, 20, 12, "Lumbra Demo", 11);

    SelectObject(dc, editor.textFont);
    SetTextColor(dc, kTextColour);
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%d-voice synth", kVoiceCount);
    TextOutA(dc, kEditorWidth - 130, 22, line, length);
    const int program = editor.shownProgram;
    const int lineLength = std::snprintf(line, sizeof line, "Program %d of %d:  %s", program + 1, kProgramCount,
                                         instance.bank.programs[program].name);
    TextOutA(dc, 20, 52, line, lineLength);
    TextOutA(dc, 20, kNameFieldTop + 4, "Name", 4);
    SelectObject(dc, previousFont);
}

// Draws into a memory bitmap first, so a redraw does not flicker.
void paintEditor(const DemoInstance& instance, HDC target)
{
    HDC dc = CreateCompatibleDC(target);
    // Made to match the target, not the new memory DC, which starts out with a monochrome bitmap
    // and would give another one.
    HBITMAP bitmap = CreateCompatibleBitmap(target, kEditorWidth, kEditorHeight);
    HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
    fillBox(dc, RECT{0, 0, kEditorWidth, kEditorHeight}, kBackground);
    drawTexts(dc, instance);
    drawKeyboard(dc, instance.editor);
    BitBlt(target, 0, 0, kEditorWidth, kEditorHeight, dc, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while a DC has it selected, so the old one goes back first.
    SelectObject(dc, previousBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// BeginPaint also marks the window as up to date; without it Windows would send WM_PAINT again and
// again.
void onPaint(const DemoInstance& instance, HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    paintEditor(instance, dc);
    EndPaint(window, &paint);
}

// Shows the current program's name in the field, unless the field already
// holds it (so typing in it is not disturbed).
void showNameInField(DemoInstance& instance)
{
    EditorState& editor = instance.editor;
    const char* name = instance.bank.programs[editor.shownProgram].name;
    char shown[kProgramNameSize] = {};
    GetWindowTextA(editor.nameField, shown, sizeof shown);
    if (std::strcmp(shown, name) == 0)
        return;
    // The field sends EN_CHANGE from within SetWindowTextA. The flag keeps onNameFieldChanged from
    // taking that for typing and counting an edit.
    editor.settingNameField = true;
    SetWindowTextA(editor.nameField, name);
    editor.settingNameField = false;
}

// Runs at each change of the text, so the name is stored while it is typed, without waiting for
// Enter. The raised editCount makes the next refresh repaint the program line.
void onNameFieldChanged(DemoInstance& instance)
{
    EditorState& editor = instance.editor;
    if (editor.settingNameField)
        return;
    char name[kProgramNameSize] = {};
    GetWindowTextA(editor.nameField, name, sizeof name);
    setProgramName(instance.bank.programs[instance.bank.current.load()], name);
    instance.bank.editCount.fetch_add(1);
}

// Goes through the queue because the synth is played by the audio thread; frame 0 puts the note at
// the start of the next block.
void sendMouseNote(DemoInstance& instance, std::uint8_t status, int note, int velocity)
{
    queueMidi(instance, {0, status, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)});
}

// Does nothing when no mouse note sounds, so it can be called again: the ReleaseCapture in
// onMouseUp brings a WM_CAPTURECHANGED that leads back here.
void stopMouseNote(DemoInstance& instance)
{
    EditorState& editor = instance.editor;
    if (editor.mouseNote < 0)
        return;
    sendMouseNote(instance, 0x80, editor.mouseNote, 64);
    editor.mouseNote = -1;
}

// Further down the key plays louder, as on a real key struck deeper.
void playMouseNote(DemoInstance& instance, int note, int y)
{
    const KeyBounds key = keyBounds(note);
    // y lies within the key, as noteAtPoint found it there. The top row gives 40, the last row of
    // a white key 40 + 87 * 95 / 96 = 126. It must not reach 0, which MIDI reads as a note off.
    const int velocity = 40 + 87 * (y - key.top) / (key.bottom - key.top);
    // The old note's off is queued before the new note's on, so a drag sounds one note at a time.
    // It also clears mouseNote, so the new note is stored after it.
    stopMouseNote(instance);
    instance.editor.mouseNote = note;
    sendMouseNote(instance, 0x90, note, velocity);
}

void onMouseDown(DemoInstance& instance, HWND window, int x, int y)
{
    // Taking the focus from the name field gives the keys back to the host's keyboard.
    SetFocus(window);
    const int note = noteAtPoint(x, y);
    if (note < 0)
        return;
    // With the capture, the button's release arrives even outside the window; otherwise the note
    // would miss its note off.
    SetCapture(window);
    playMouseNote(instance, note, y);
}

// A drag plays the keys it crosses, but only if the press began on a key. Off the keys the last
// note goes on sounding until another key is reached or the button is released.
void onMouseMove(DemoInstance& instance, int x, int y)
{
    if (instance.editor.mouseNote < 0)
        return;
    const int note = noteAtPoint(x, y);
    if (note >= 0 && note != instance.editor.mouseNote)
        playMouseNote(instance, note, y);
}

// Also runs when another window takes the capture, hence the check: only a capture this editor
// still holds is released.
void onMouseUp(DemoInstance& instance)
{
    stopMouseNote(instance);
    if (GetCapture() == instance.editor.window)
        ReleaseCapture();
}

// Enter or Esc in the name field ends the edit: the focus goes back to the
// editor, whose keys the host plays again.
LRESULT CALLBACK nameFieldProcedure(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam is a virtual key only in WM_KEYDOWN, so endKey means something only together with
    // that message. WM_CHAR carries a character and gets its own test.
    const bool endKey = wParam == VK_RETURN || wParam == VK_ESCAPE;
    if (message == WM_KEYDOWN && endKey) {
        SetFocus(GetParent(field));
        return 0;
    }
    if (message == WM_CHAR && (wParam == '\r' || wParam == 27))
        return 0;  // no beep
    return CallWindowProcA(g_editProcedure, field, message, wParam, lParam);
}

// Runs inside CreateWindowExA, before openEditor has the handle back. The window is stored here
// because refreshEditor returns at once while it is null.
void onCreate(DemoInstance& instance, HWND window)
{
    EditorState& editor = instance.editor;
    editor.window = window;
    editor.nameField = CreateWindowExA(WS_EX_CLIENTEDGE, "Edit", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                                       kNameFieldLeft, kNameFieldTop, kNameFieldWidth, kNameFieldHeight, window,
                                       reinterpret_cast<HMENU>(kNameFieldId), g_module, nullptr);
    SendMessageA(editor.nameField, WM_SETFONT, reinterpret_cast<WPARAM>(editor.textFont), FALSE);
    // Leaves room for the terminating zero in the name buffers of kProgramNameSize bytes.
    SendMessageA(editor.nameField, EM_LIMITTEXT, kProgramNameSize - 1, 0);
    g_editProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(editor.nameField, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&nameFieldProcedure)));
    SetTimer(window, kRefreshTimer, kRefreshMilliseconds, nullptr);
    editor.shownProgram = -1;  // the first refresh fills everything in
    refreshEditor(instance);
}

// The last message a window gets, also when the host destroys its own window
// with the editor in it: forget every handle of this editor.
void onFinalDestroy(DemoInstance& instance, HWND window)
{
    EditorState& editor = instance.editor;
    // Before the state is reset, which would forget the sounding note and leave it without a note
    // off.
    stopMouseNote(instance);
    KillTimer(window, kRefreshTimer);
    // Child windows are gone by WM_NCDESTROY, so the name field no longer uses textFont.
    DeleteObject(editor.titleFont);
    DeleteObject(editor.textFont);
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    editor = EditorState{};
}

LRESULT CALLBACK editorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE precedes WM_CREATE and carries the last argument of CreateWindowExA, so the
    // instance is in place for the cases below. It then goes on to DefWindowProcA, whose nonzero
    // result lets the creation continue.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    DemoInstance* instance = instanceOf(window);
    if (instance == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);

    // Signed, because under capture the mouse can be left of or above the window: -2 arrives as
    // 65534 and the cast turns it back.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (message) {
    case WM_CREATE:
        onCreate(*instance, window);
        return 0;
    case WM_PAINT:
        onPaint(*instance, window);
        return 0;
    // The caller supplies the DC here, so there is no BeginPaint.
    case WM_PRINTCLIENT:
        paintEditor(*instance, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers everything
    case WM_TIMER:
        refreshEditor(*instance);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kNameFieldId && HIWORD(wParam) == EN_CHANGE)
            onNameFieldChanged(*instance);
        return 0;
    case WM_LBUTTONDOWN:
        onMouseDown(*instance, window, x, y);
        return 0;
    case WM_MOUSEMOVE:
        onMouseMove(*instance, x, y);
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        onMouseUp(*instance);
        return 0;
    case WM_NCDESTROY:
        onFinalDestroy(*instance, window);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The minus sign asks for the height of the characters themselves, without the internal leading
// that a positive height would include.
HFONT createFont(int height, int weight)
{
    return CreateFontA(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
}

}  // namespace

// A failed registration leaves g_editorClass at 0, and openEditor then returns false.
void registerEditorClass(HINSTANCE module)
{
    g_module = module;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = editorProcedure;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.lpszClassName = kEditorClassName;
    g_editorClass = RegisterClassA(&windowClass);
}

// Windows does not remove a DLL's classes when the DLL is unloaded; one left behind would point at
// a window procedure that is gone.
void unregisterEditorClass()
{
    if (g_editorClass != 0)
        UnregisterClassA(kEditorClassName, g_module);
    g_editorClass = 0;
}

bool openEditor(DemoInstance& instance, HWND parent)
{
    if (parent == nullptr || !IsWindow(parent) || g_editorClass == 0)
        return false;
    // Comes before any field is set, since closing an open editor resets the whole EditorState.
    closeEditor(instance);
    EditorState& editor = instance.editor;
    editor.parent = parent;
    // The fonts must exist before the window: WM_CREATE runs inside CreateWindowExA and gives
    // textFont to the name field.
    editor.titleFont = createFont(26, FW_BOLD);
    editor.textFont = createFont(15, FW_NORMAL);
    HWND window = CreateWindowExA(0, kEditorClassName, "Lumbra Demo", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                  kEditorWidth, kEditorHeight, parent, nullptr, g_module, &instance);
    if (window != nullptr)
        return true;
    DeleteObject(editor.titleFont);
    DeleteObject(editor.textFont);
    editor = EditorState{};
    return false;
}

// DestroyWindow sends WM_NCDESTROY before it returns, so the state is already cleared when
// openEditor goes on to fill it.
void closeEditor(DemoInstance& instance)
{
    if (instance.editor.window != nullptr)
        DestroyWindow(instance.editor.window);  // its WM_NCDESTROY clears the editor state
}

void refreshEditor(DemoInstance& instance)
{
    EditorState& editor = instance.editor;
    if (editor.window == nullptr)
        return;
    const int program = instance.bank.current.load();
    const unsigned editCount = instance.bank.editCount.load();
    bool changed = program != editor.shownProgram || editCount != editor.shownEditCount;
    // Stored before showNameInField is called, which finds the name through shownProgram.
    editor.shownProgram = program;
    editor.shownEditCount = editCount;
    if (changed)
        showNameInField(instance);
    // Held notes come after the name field's turn, so playing causes a repaint but leaves the
    // field alone. The loop does not stop at the first difference, as all four words have to be
    // copied.
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t notes = instance.heldNotes[i].load(std::memory_order_relaxed);
        changed |= notes != editor.shownNotes[i];
        editor.shownNotes[i] = notes;
    }
    if (changed)
        InvalidateRect(editor.window, nullptr, FALSE);
}
