/*
 * Plain message boxes go straight to MessageBoxW, owned by the window given to SetBoxOwner and
 * titled kApplicationTitle. The failed-step box relabels Retry and Cancel through a one-shot CBT
 * hook installed just before it opens. AskButtons and AskText use a window class of their own,
 * sized to its text at the owner's dpi. That box runs a local message loop while the owner is
 * disabled, and its answer comes back through a TAskState on the caller's stack. The file-scope
 * owner is shared by every box and by the dpi lookup in AskSizes.
 */
#include "wizard/win32/WinDialogs.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "archive/QRPrompts.h"
#include "platform/win32/WinApi.h"

namespace win32face {

namespace {

// Set only by SetBoxOwner; while it is nullptr the boxes have no owner and the ask box centres on
// the work area.
HWND owner = nullptr;

// Any value outside the enum falls through to the final 0, no icon.
UINT IconStyle(TBoxIcon icon) {
    switch (icon) {
    case TBoxIcon::None:
        return 0;
    case TBoxIcon::Information:
        return MB_ICONINFORMATION;
    case TBoxIcon::Question:
        return MB_ICONQUESTION;
    case TBoxIcon::Warning:
        return MB_ICONWARNING;
    case TBoxIcon::Error:
        return MB_ICONERROR;
    }
    return 0;
}

// Returns MessageBoxW's answer (IDYES, IDRETRY and so on), or 0 when the box could not be shown.
int Box(const std::string& text, UINT style) {
    return MessageBoxW(owner, win32::Widen(text).c_str(), win32::Widen(kApplicationTitle).c_str(),
                       style | MB_APPLMODAL | MB_SETFOREGROUND);
}

// MessageBox knows "Retry" and "Cancel"; the failed step names them for what they do.
HHOOK renameHook = nullptr;

// HCBT_ACTIVATE comes for the box just before it shows. The hook unhooks itself on the first one,
// so no later window of this thread gets renamed.
LRESULT CALLBACK RenameTryAgainButtons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextW(box, IDRETRY, L"Try again");
        SetDlgItemTextW(box, IDCANCEL, L"Exit Setup");
        UnhookWindowsHookEx(renameHook);
        renameHook = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct TButtonName {
    TQRButton button;
    const wchar_t* text;
};

// This order, not the order of the mask bits, sets the buttons left to right and picks the
// default. For example, qbNo | qbYes gives "&Yes" then "&No", with Yes the default.
constexpr TButtonName kButtonNames[] = {
    {qbYes, L"&Yes"},       {qbYesToAll, L"Yes to &All"},
    {qbNo, L"&No"},         {qbNoToAll, L"N&o to All"},
    {qbOk, L"OK"},          {qbRetry, L"&Retry"},
    {qbIgnore, L"&Ignore"}, {qbAbort, L"&Abort"},
    {qbCancel, L"Cancel"},
};

constexpr wchar_t kAskClass[] = L"TwkAskBox";
// In 96-dpi pixels; AskSizes scales them for the owner's monitor.
constexpr int kMargin = 12, kGap = 6, kButtonWidth = 75, kButtonHeight = 23, kEditHeight = 21;
// Button i gets id 100 + i, so AskProc recovers the index by subtracting this value.
constexpr int kFirstButtonId = 100;

// Reached through GWLP_USERDATA. It lives on RunAskBox's stack and must outlast the box, which
// RunModal destroys before returning.
struct TAskState {
    bool done = false;
    int chosen = 0; // kFirstButtonId + index, or 0 when closed
    HWND edit = nullptr;
    std::wstring typed;
};

LRESULT CALLBACK AskProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive during CreateWindowExW, before RunAskBox stores the state.
    auto* state = reinterpret_cast<TAskState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (msg) {
    case WM_COMMAND:
        if (state != nullptr && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= kFirstButtonId) {
            state->chosen = LOWORD(wParam);
            if (state->edit != nullptr) {
                // One extra character for the terminating null; the resize then drops everything
                // past the characters actually copied.
                std::wstring text(GetWindowTextLengthW(state->edit) + 1, L'\0');
                text.resize(
                    GetWindowTextW(state->edit, text.data(), static_cast<int>(text.size())));
                // The text is read at the click, while the edit still exists; RunModal destroys it
                // afterwards.
                state->typed = text;
            }
            state->done = true;
        }
        return 0;
    // The close box or Alt+F4 ends the loop with chosen still 0, which RunAskBox reports as -1.
    case WM_CLOSE:
        if (state != nullptr) state->done = true;
        return 0;
    default:
        return DefWindowProcW(window, msg, wParam, lParam);
    }
}

// Shows box modal to the owner (which takes no input until the box is answered) and
// dispatches messages until it is; Return clicks the focused button (else the first), Escape
// closes the box. True when the program was asked to quit meanwhile.
bool RunModal(HWND box, HWND focus, TAskState& state) {
    // Remembers whether the owner was enabled, so a box opened over an owner that was already
    // disabled leaves it disabled afterwards.
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOW);
    SetForegroundWindow(box);
    SetFocus(focus);
    MSG m;
    bool quit = false;
    while (!state.done) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        // GetMessageW returns 0 for WM_QUIT and -1 on error. Only WM_QUIT counts as a quit, and
        // since it is consumed here, RunAskBox posts it again.
        if (got <= 0) {
            quit = got == 0;
            break;
        }
        // Return and Escape are taken before IsDialogMessageW, which would otherwise turn them
        // into IDOK and IDCANCEL commands.
        if (m.message == WM_KEYDOWN && (m.wParam == VK_RETURN || m.wParam == VK_ESCAPE) &&
            (m.hwnd == box || IsChild(box, m.hwnd))) {
            if (m.wParam == VK_RETURN) {
                const HWND focused = GetFocus();
                const int id = focused != nullptr ? GetDlgCtrlID(focused) : 0;
                // A focused control that is not a button (the edit has id -1) presses the first
                // button. For example, Return in AskText's edit answers "OK".
                SendMessageW(box, WM_COMMAND,
                             MAKEWPARAM(id >= kFirstButtonId ? id : kFirstButtonId, BN_CLICKED), 0);
            } else {
                // Escape ends the loop without a choice, giving -1.
                state.done = true;
            }
            continue;
        }
        if (!IsDialogMessageW(box, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // The owner is enabled again before the box is destroyed, so activation can pass back to it.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(box);
    if (owner != nullptr) SetActiveWindow(owner);
    return quit;
}

// The box's sizes for the owner's monitor: drawn in 96-dpi pixels, text wrapped at 400.
struct TAskSizes {
    int margin, gap, buttonWidth, buttonHeight, editHeight, wrap;
};
// Example: at 144 dpi the margin 12 becomes 18, a button becomes 113 by 35 (MulDiv rounds), and
// the wrap width 400 becomes 600.
TAskSizes AskSizes() {
    const int dpi = WindowDpi(owner);
    const auto scale = [dpi](int v) { return MulDiv(v, dpi, 96); };
    return {scale(kMargin),       scale(kGap),        scale(kButtonWidth),
            scale(kButtonHeight), scale(kEditHeight), scale(400)};
}

// A modal box of our own: text, an optional edit, a row of buttons (the first the default).
// Returns the index of the button chosen, or -1 when the box was closed or Escape pressed.
int RunAskBox(const std::string& caption, const std::string& text,
              const std::vector<std::wstring>& buttons, bool withEdit, bool secret,
              std::wstring* typed) {
    // Registered once per process. If registration fails, every call returns -1 without showing
    // anything.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = AskProc;
        c.hInstance = GetModuleHandleW(nullptr);
        c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        c.lpszClassName = kAskClass;
        return RegisterClassW(&c) != 0;
    }();
    if (!registered) return -1;
    const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring wideText = win32::Widen(text);
    const auto [margin, gap, buttonWidth, buttonHeight, editHeight, wrap] = AskSizes();

    // Measure the text to size the box around it.
    RECT textRect{0, 0, wrap, 0};
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    // DT_CALCRECT only measures: it sets the wrapped text's width and height in textRect and draws
    // nothing.
    DrawTextW(dc, wideText.c_str(), -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // Example at 96 dpi: two buttons take 2 * (75 + 6) - 6 = 156 pixels.
    const int rowWidth = static_cast<int>(buttons.size()) * (buttonWidth + gap) - gap;
    const int clientWidth = std::max<int>(textRect.right, rowWidth) + 2 * margin;
    // Example at 96 dpi, with no edit and a text 13 high: y = 12 + 13 + 6 = 31, buttons at 37,
    // client height 37 + 23 + 12 = 72.
    int y = margin + textRect.bottom + gap;
    const int editTop = y;
    if (withEdit) y += editHeight + gap;
    const int buttonTop = y + gap;
    const int clientHeight = buttonTop + buttonHeight + margin;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;
    RECT frame{0, 0, clientWidth, clientHeight};
    // Grows the client rectangle to the outer size that the caption and dialog frame need.
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    RECT area{};
    // The box is centred over the owner's window, or over the work area when there is no owner.
    if (owner != nullptr)
        GetWindowRect(owner, &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, kAskClass, win32::Widen(caption).c_str(),
                                     style, area.left + (area.right - area.left - width) / 2,
                                     area.top + (area.bottom - area.top - height) / 2, width,
                                     height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (box == nullptr) return -1;
    TAskState state;
    // Set before any child is made, so AskProc sees the state for every button message.
    SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    const auto child = [&](const wchar_t* cls, const wchar_t* title, DWORD childStyle, int x,
                           int top, int w, int h, int id, DWORD exStyle = 0) {
        const HWND c = CreateWindowExW(exStyle, cls, title, WS_CHILD | WS_VISIBLE | childStyle, x,
                                       top, w, h, box, reinterpret_cast<HMENU>(INT_PTR{id}),
                                       GetModuleHandleW(nullptr), nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    child(L"STATIC", wideText.c_str(), SS_LEFT | SS_NOPREFIX, margin, margin, textRect.right,
          textRect.bottom, -1);
    if (withEdit) {
        state.edit =
            child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | (secret ? ES_PASSWORD : 0), margin,
                  editTop, clientWidth - 2 * margin, editHeight, -1, WS_EX_CLIENTEDGE);
    }
    HWND first = nullptr;
    // The row of buttons is right-aligned within the box.
    int x = clientWidth - margin - rowWidth;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const HWND b = child(L"BUTTON", buttons[i].c_str(),
                             WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, buttonTop,
                             buttonWidth, buttonHeight, kFirstButtonId + static_cast<int>(i));
        if (i == 0) first = b;
        x += buttonWidth + gap;
    }

    // The focus starts in the edit when there is one, otherwise on the default button.
    const bool quit = RunModal(box, state.edit != nullptr ? state.edit : first, state);
    // Posts the quit message again, so the loop that called us ends as well.
    if (quit) PostQuitMessage(0);
    if (typed != nullptr) *typed = state.typed;
    return state.chosen == 0 ? -1 : state.chosen - kFirstButtonId;
}

} // namespace

std::vector<std::string> CommandLineArguments() {
    int count = 0;
    // Index 0 is the program's own name, which the loop skips.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

int WindowDpi(void* handle) {
    const auto window = static_cast<HWND>(handle);
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    // Looked up once on first use; it stays nullptr on systems whose user32 lacks the function.
    static const auto getDpi = reinterpret_cast<TGetDpiForWindow>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    // GetDpiForWindow returns 0 for a window it does not know, which falls through to LOGPIXELSY,
    // and to 96 if that gives nothing either.
    if (getDpi != nullptr)
        if (const UINT dpi = getDpi(window)) return static_cast<int>(dpi);
    const HDC dc = GetDC(window);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(window, dc);
    return dpi > 0 ? dpi : 96;
}

void SetBoxOwner(void* window) {
    owner = static_cast<HWND>(window);
}

void ShowMessage(TBoxIcon icon, const std::string& text) {
    Box(text, MB_OK | IconStyle(icon));
}

bool AskYesNo(const std::string& text) {
    return Box(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool AskTryAgain(const std::string& text, bool exitByDefault) {
    // Installed for this thread only, just before the box, so the first window activated
    // afterwards is the box itself.
    renameHook = SetWindowsHookExW(WH_CBT, RenameTryAgainButtons, nullptr, GetCurrentThreadId());
    // MB_DEFBUTTON2 makes "Exit Setup" (Cancel) the default. Escape also gives IDCANCEL, so it
    // answers false.
    const UINT defaultButton = exitByDefault ? MB_DEFBUTTON2 : MB_DEFBUTTON1;
    const int answer = Box(text, MB_RETRYCANCEL | MB_ICONWARNING | defaultButton);
    // If the box never activated, the hook is still installed here and is removed.
    if (renameHook != nullptr) {
        UnhookWindowsHookEx(renameHook);
        renameHook = nullptr;
    }
    return answer == IDRETRY;
}

unsigned AskButtons(const std::string& text, unsigned buttons) {
    std::vector<TQRButton> offered;
    std::vector<std::wstring> names;
    for (const TButtonName& b : kButtonNames) {
        // Bits of the mask that have no entry in kButtonNames are ignored.
        if ((buttons & b.button) == 0) continue;
        offered.push_back(b.button);
        names.emplace_back(b.text);
    }
    // An empty set of buttons returns 0 without showing a box.
    if (offered.empty()) return 0;
    const int chosen = RunAskBox(kApplicationTitle, text, names, false, false, nullptr);
    // The chosen index maps back through offered to the TQRButton it stands for.
    return chosen < 0 ? 0u : static_cast<unsigned>(offered[chosen]);
}

std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                   bool secret) {
    std::wstring typed;
    // Only index 0, "OK", counts as an answer; "Cancel" (1) and closing the box (-1) both give
    // nothing.
    if (RunAskBox(caption, prompt, {L"OK", L"Cancel"}, true, secret, &typed) != 0)
        return std::nullopt;
    return win32::Narrow(typed);
}

} // namespace win32face
