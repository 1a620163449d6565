#include "wizard/win32/WinForm.h"

#include <windows.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/WinApi.h"
#include "wizard/GaugeModel.h"
#include "wizard/WizardConst.h"
#include "wizard/WizardLayout.h"
#include "wizard/win32/WinDialogs.h"
#include "wizard/win32/WinPictures.h"

using namespace WizardLayout;

namespace win32face {

namespace {

constexpr wchar_t kWizardClass[] = L"TwkWizard";
constexpr wchar_t kPageClass[] = L"TwkWizardPage";
constexpr wchar_t kExitClass[] = L"TwkExitDialog";

// Control ids: far from IDOK and IDCANCEL, which the dialog keys send.
constexpr int kButtonId = 1000, kGaugeId = 2000, kExitYesId = 3001, kExitNoId = 3002;

// A fixed dialog frame with a title; the wizard has a close box (which asks the exit question),
// no minimise or maximise box; the exit dialog has none at all.
constexpr DWORD kExitFrameStyle = WS_POPUP | WS_CAPTION | WS_DLGFRAME | WS_CLIPCHILDREN;
constexpr DWORD kFrameStyle = kExitFrameStyle | WS_SYSMENU;

// The window procedure a control had before the wizard took its keys.
constexpr wchar_t kOldProc[] = L"TwkOldProc";

std::wstring W(const char* text) {
    return win32::Widen(text == nullptr ? "" : text);
}

// The frame that gives a window this client rectangle at place's top-left.
RECT FrameFor(const TRect& place, DWORD style) {
    RECT r{0, 0, place.Width, place.Height};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    return {place.Left, place.Top, place.Left + r.right - r.left, place.Top + r.bottom - r.top};
}

void RegisterClassOnce(const wchar_t* name, WNDPROC proc) {
    WNDCLASSW c{};
    c.lpfnWndProc = proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = name;
    RegisterClassW(&c);
}

HFONT DialogFont(int height) {
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Shell Dlg");
}

// The width a label needs for text that measures width: Wine draws some lines a few per cent
// wider than it measures them.
int LabelWidth(long width) {
    return static_cast<int>(width * 108 / 100 + 2);
}

// Whether every line of text fits on one line inside its page or dialog, with a margin on its
// right as wide as the one on its left, and ends before the pictures and fields beside it.
// The layout's rooms are 96-dpi pixels; the font's are dpi's.
bool TextsFit(HDC dc, HFONT font, int dpi) {
    const HGDIOBJ old = SelectObject(dc, font);
    const auto fits = [&](const TPageText& line, bool exitText) {
        const std::wstring text = W(line.Text);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        const int room = exitText ? kExitTextRoom : TextRoom(line, MulDiv(size.cy, 96, dpi));
        return LabelWidth(size.cx) <= MulDiv(room, dpi, 96);
    };
    bool all = true;
    for (const TPageText& line : kPageTexts)
        all = all && fits(line, false);
    for (const TPageText& line : kExitTexts)
        all = all && fits(line, true);
    SelectObject(dc, old);
    return all;
}

// The dialog font, a pixel smaller at a time until every text fits: the system's font can be
// wider than the one the layout was drawn for (Wine's is). Narrowing its characters instead
// blurs them.
// The dialog font for dpi, 8 points: "MS Shell Dlg" is the system's name for the successor of
// "MS Sans Serif", with its metrics.
HFONT FittingFont(int dpi) {
    const int height = -MulDiv(8, dpi, 72);
    HFONT font = DialogFont(height);
    const HDC dc = GetDC(nullptr);
    for (int smaller = height + 1; smaller < height / 2 && !TextsFit(dc, font, dpi); ++smaller) {
        DeleteObject(font);
        font = DialogFont(smaller);
    }
    ReleaseDC(nullptr, dc);
    return font;
}

} // namespace

struct TWinForm::TWindows {
    HWND form1 = nullptr;
    HWND form2 = nullptr;
    std::array<HWND, kPageCount + 1> pages{};
    std::array<HWND, kPageCount + 1> frames{};
    std::array<HWND, 16> buttons{};
    std::array<HWND, 4> edits{};
    std::array<HWND, 3> radios{};
    std::array<HWND, 3> gauges{};
    std::array<TGaugeModel, 3> gaugeValues{};
    std::map<std::string, HBITMAP> pictures;
    // The pictures as shown at dpi, when it is not 96 (at 96 they are shown as decoded).
    std::map<std::string, HBITMAP> scaled;
    HBITMAP background = nullptr;
    HFONT font = nullptr;
    // The layout is drawn in 96-dpi pixels: every place and size is scaled to the window's dpi,
    // and again when the window moves to a monitor of another dpi.
    int dpi = 96;
    struct TPlaced {
        HWND window;
        TRect place;            // 96-dpi pixels
        const TPageText* label; // a line of text, sized to its text in the font
        const char* picture;    // a picture, shown at the place's size
    };
    std::vector<TPlaced> placed;
    bool pictureFailed = false;
    HWND exitYes = nullptr;
    HWND exitNo = nullptr;
    int page = 1;
    // The controls Tab visits, in the order it visits them on each page; "Exit Setup" last.
    std::vector<HWND> tabOrder;
    // The control that had the focus when the window last lost it.
    HWND savedFocus = nullptr;

    int Scale(int v) const { return MulDiv(v, dpi, 96); }
    TRect ScaleRect(const TRect& r) const {
        return {Scale(r.Left), Scale(r.Top), Scale(r.Width), Scale(r.Height)};
    }

    // Where a control of the layout lies at dpi.
    TRect Bounds(const TPlaced& p) const {
        TRect r = ScaleRect(p.place);
        if (p.label != nullptr) {
            const std::wstring text = W(p.label->Text);
            const HDC dc = GetDC(nullptr);
            const HGDIOBJ old = SelectObject(dc, font);
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(nullptr, dc);
            r.Width = LabelWidth(size.cx);
            r.Height = size.cy;
        }
        return r;
    }

    HWND Child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style,
               const TRect& place, int id, DWORD exStyle = 0, const TPageText* label = nullptr,
               const char* picture = nullptr) {
        placed.push_back({nullptr, place, label, picture});
        const TRect r = Bounds(placed.back());
        const HWND c = CreateWindowExW(
            exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, r.Left,
            r.Top, r.Width, r.Height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
            GetModuleHandleW(nullptr), nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (picture != nullptr)
            SendMessageW(c, STM_SETIMAGE, IMAGE_BITMAP,
                         reinterpret_cast<LPARAM>(Shown(picture, place)));
        placed.back().window = c;
        return c;
    }

    // A line of text sized to fit it, as a label that adjusts its size; one line, never
    // wrapped.
    void Label(HWND parent, const TPageText& line) {
        Child(parent, L"STATIC", W(line.Text), SS_LEFTNOWORDWRAP | SS_NOPREFIX,
              {kTextLeft, line.Top, 0, 0}, -1, 0, &line);
    }

    // A control of the shared layout, on its page or on the window.
    void Control(const TControl& c) {
        const HWND parent = c.Page == 0 ? form1 : pages[c.Page];
        switch (c.Kind) {
        case TKind::Picture:
            Child(parent, L"STATIC", L"", SS_BITMAP, c.Place, -1, 0, nullptr, c.Text);
            break;
        case TKind::Button:
            buttons[c.Number] = Child(parent, L"BUTTON", W(c.Text), BS_PUSHBUTTON | WS_TABSTOP,
                                      c.Place, kButtonId + c.Number);
            tabOrder.push_back(buttons[c.Number]);
            break;
        case TKind::Edit:
            edits[c.Number] = Child(parent, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, c.Place, -1,
                                    WS_EX_CLIENTEDGE);
            tabOrder.push_back(edits[c.Number]);
            break;
        case TKind::Gauge:
            gauges[c.Number] =
                Child(parent, L"STATIC", L"", SS_OWNERDRAW, c.Place, kGaugeId + c.Number);
            break;
        case TKind::Radio:
            radios[c.Number] = Child(
                parent, L"BUTTON", W(c.Text),
                BS_AUTORADIOBUTTON | (c.Number == 1 ? WS_GROUP | WS_TABSTOP : 0), c.Place, -1);
            tabOrder.push_back(radios[c.Number]);
            break;
        }
    }

    // The six pages: opaque panels, each with its frame and caption, the first one showing,
    // and their lines of text.
    void Pages() {
        for (int page = 1; page <= kPageCount; ++page) {
            const TRect r = ScaleRect(kPage);
            pages[page] = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"",
                                          WS_CHILD | WS_CLIPSIBLINGS | (page == 1 ? WS_VISIBLE : 0),
                                          r.Left, r.Top, r.Width, r.Height, form1, nullptr,
                                          GetModuleHandleW(nullptr), nullptr);
            placed.push_back({pages[page], kPage, nullptr, nullptr});
            frames[page] = Child(pages[page], L"BUTTON", W(kPageCaptions[page - 1]), BS_GROUPBOX,
                                 {0, 0, kPage.Width, kPage.Height}, -1);
        }
        for (const TPageText& line : kPageTexts)
            Label(pages[line.Page], line);
    }

    // The exit dialog, hidden until "Exit Setup".
    void ExitDialog(void* form) {
        const RECT frame = FrameFor(ScaleRect(kForm2), kExitFrameStyle);
        form2 = CreateWindowExW(WS_EX_CONTROLPARENT, kExitClass,
                                W(WizardText::Form2Caption).c_str(), kExitFrameStyle, frame.left,
                                frame.top, frame.right - frame.left, frame.bottom - frame.top,
                                form1, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(form2, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        for (const TPageText& line : kExitTexts)
            Label(form2, line);
        exitYes = Child(form2, L"BUTTON", W(WizardText::Yes), BS_PUSHBUTTON | WS_TABSTOP, kExitYes,
                        kExitYesId);
        exitNo = Child(form2, L"BUTTON", W(WizardText::No), BS_DEFPUSHBUTTON | WS_TABSTOP, kExitNo,
                       kExitNoId);
    }

    // The button number of a control of the wizard, 0 for another window.
    int ButtonNumber(HWND control) const {
        for (int number = 1; number <= 15; ++number)
            if (buttons[number] == control) return number;
        return 0;
    }
    // A button the user can press: on the page that shows (or below the pages), enabled.
    bool Usable(HWND control) const {
        return control != nullptr && IsWindowVisible(control) && IsWindowEnabled(control);
    }
    bool UsableButton(int number) const { return Usable(buttons[number]); }
    // Tab stops at the checked one of the two radios.
    bool TabStop(HWND control) const {
        if (control == radios[1] || control == radios[2])
            return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        return true;
    }

    // What Enter presses when no other button has the focus.
    int PageAction() const {
        return WizardLayout::PageAction(page, [this](int number) { return UsableButton(number); });
    }
    // The page's action drawn as the default button.
    void UpdateDefault() const {
        const int action = PageAction();
        for (int number = 1; number <= 15; ++number) {
            const bool isDefault = number == action;
            const bool wasDefault =
                (GetWindowLongW(buttons[number], GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
            if (isDefault != wasDefault)
                SendMessageW(buttons[number], BM_SETSTYLE,
                             isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        }
    }
    HWND PageFocus() const {
        const TPageKeys& keys = kPageKeys[page - 1];
        if (keys.Field != 0 && keys.FieldKind == TKind::Edit) return edits[keys.Field];
        if (keys.Field != 0 && keys.FieldKind == TKind::Radio)
            return TabStop(radios[2]) ? radios[2] : radios[1];
        if (const int action = PageAction()) return buttons[action];
        return buttons[kExitButton];
    }
    void FocusPage() {
        const HWND target = PageFocus();
        // While the exit question shows, the focus waits for its "No".
        if (!IsWindowEnabled(form1)) {
            savedFocus = target;
            return;
        }
        SetFocus(target);
        // The caret at the end of a field's text, as the Qt window leaves it.
        if (target == edits[1] || target == edits[2])
            SendMessageW(target, EM_SETSEL, GetWindowTextLengthW(target),
                         GetWindowTextLengthW(target));
    }
    // Tab and Shift+Tab: the next control the user can reach, from the focused one (which may
    // just have greyed out, or be none).
    void MoveFocus(int step) {
        const int count = static_cast<int>(tabOrder.size());
        int at = -1;
        for (int i = 0; i < count; ++i)
            if (tabOrder[i] == GetFocus()) at = i;
        if (at < 0 && step < 0) at = count;
        for (int turn = 1; turn <= count; ++turn) {
            const HWND next = tabOrder[((at + step * turn) % count + count) % count];
            if (Usable(next) && TabStop(next)) {
                SetFocus(next);
                // Tabbing into a field selects its text, as in any dialog.
                if (next == edits[1] || next == edits[2] || next == edits[3])
                    SendMessageW(next, EM_SETSEL, 0, -1);
                return;
            }
        }
    }
    // A click as the mouse gives it, through the window's own notification.
    void Press(HWND window, HWND button) const {
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }

    // A key of the wizard: true when it was the window's (Tab, Enter, Escape, the arrows between
    // the radios). Any other key is left to the control, which ignores what it has no use for.
    bool WizardKey(WPARAM key) {
        const HWND focus = GetFocus();
        switch (key) {
        case VK_TAB:
            MoveFocus(GetKeyState(VK_SHIFT) < 0 ? -1 : 1);
            return true;
        case VK_RETURN: {
            // The focused button, else the page's action.
            const int focused = ButtonNumber(focus);
            const int pressed = focused != 0 && UsableButton(focused) ? focused : PageAction();
            if (pressed != 0) Press(form1, buttons[pressed]);
            return true;
        }
        case VK_ESCAPE:
            if (UsableButton(kExitButton)) Press(form1, buttons[kExitButton]);
            return true;
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT: {
            if (focus != radios[1] && focus != radios[2]) return false;
            const HWND other = focus == radios[1] ? radios[2] : radios[1];
            SetFocus(other);
            SendMessageW(other, BM_CLICK, 0, 0);
            return true;
        }
        default:
            return false;
        }
    }

    // A key of the exit question: Enter answers with the focused button ("No" is the
    // default), Escape with "No"; Tab and the arrows go from one button to the other.
    bool ExitKey(WPARAM key) {
        switch (key) {
        case VK_RETURN:
            Press(form2, GetFocus() == exitYes ? exitYes : exitNo);
            return true;
        case VK_ESCAPE:
            Press(form2, exitNo);
            return true;
        case VK_TAB:
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
            SetFocus(GetFocus() == exitYes ? exitNo : exitYes);
            return true;
        default:
            return false;
        }
    }

    bool Key(HWND root, WPARAM key) {
        if (root == form1) return IsWindowEnabled(form1) && WizardKey(key);
        if (root == form2) return ExitKey(key);
        return false;
    }

    HBITMAP Picture(const char* file) {
        auto found = pictures.find(file);
        if (found != pictures.end()) return found->second;
        const HBITMAP bitmap = static_cast<HBITMAP>(LoadPicture(file));
        if (bitmap == nullptr) pictureFailed = true;
        pictures.emplace(file, bitmap);
        return bitmap;
    }

    // A picture as it shows in place at dpi: as decoded at 96, else smoothly resized.
    HBITMAP Shown(const char* file, const TRect& place) {
        const HBITMAP original = Picture(file);
        if (dpi == 96 || original == nullptr) return original;
        auto found = scaled.find(file);
        if (found != scaled.end()) return found->second;
        const TRect r = ScaleRect(place);
        BITMAP size{};
        GetObjectW(original, sizeof size, &size);
        const HDC screen = GetDC(nullptr);
        const HBITMAP bitmap = CreateCompatibleBitmap(screen, r.Width, r.Height);
        const HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
        const HGDIOBJ oldFrom = SelectObject(from, original), oldTo = SelectObject(to, bitmap);
        SetStretchBltMode(to, HALFTONE);
        SetBrushOrgEx(to, 0, 0, nullptr);
        StretchBlt(to, 0, 0, r.Width, r.Height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        DeleteDC(from);
        DeleteDC(to);
        ReleaseDC(nullptr, screen);
        scaled.emplace(file, bitmap);
        return bitmap;
    }

    // Everything laid out again for the windows' new dpi: the font, every control's place and
    // the pictures; the two windows keep their top-left corners.
    void Relayout(int newDpi) {
        dpi = newDpi;
        const HFONT oldFont = font;
        font = FittingFont(dpi);
        std::map<std::string, HBITMAP> oldScaled;
        oldScaled.swap(scaled);
        background = Shown(kControls[0].Text, kControls[0].Place);
        for (const TPlaced& p : placed) {
            SendMessageW(p.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            const TRect r = Bounds(p);
            SetWindowPos(p.window, nullptr, r.Left, r.Top, r.Width, r.Height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            if (p.picture != nullptr)
                SendMessageW(p.window, STM_SETIMAGE, IMAGE_BITMAP,
                             reinterpret_cast<LPARAM>(Shown(p.picture, p.place)));
        }
        const std::pair<HWND, std::pair<TRect, DWORD>> windows[] = {
            {form1, {kForm1, kFrameStyle}}, {form2, {kForm2, kExitFrameStyle}}};
        for (const auto& [window, layout] : windows) {
            const RECT frame = FrameFor(ScaleRect(layout.first), layout.second);
            SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            RedrawWindow(window, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
        }
        DeleteObject(oldFont);
        for (const auto& [file, bitmap] : oldScaled)
            DeleteObject(bitmap);
    }
};

namespace {

TWinForm* FormOf(HWND window) {
    return reinterpret_cast<TWinForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A single-line border around a bar, the percentage over it in the colour opposite to what
// lies beneath each part of the text.
void DrawGauge(const DRAWITEMSTRUCT& item, const TGaugeModel& gauge) {
    const HDC dc = item.hDC;
    const RECT r = item.rcItem;
    const HBRUSH fore = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const HBRUSH back = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FrameRect(dc, &r, fore);
    RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    const int filled = (inner.right - inner.left) * gauge.PercentDone() / 100;
    const RECT bar{inner.left, inner.top, inner.left + filled, inner.bottom};
    const RECT rest{inner.left + filled, inner.top, inner.right, inner.bottom};
    FillRect(dc, &rest, back);
    FillRect(dc, &bar, fore);
    const std::wstring text = win32::Widen(gauge.Text());
    SetBkMode(dc, TRANSPARENT);
    const std::pair<RECT, COLORREF> parts[] = {{rest, RGB(0, 0, 0)}, {bar, RGB(255, 255, 255)}};
    for (const auto& [clip, colour] : parts) {
        if (clip.right <= clip.left) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        SetTextColor(dc, colour);
        RECT textRect = inner;
        DrawTextW(dc, text.c_str(), -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(dc, saved);
    }
}

// Tab, Enter and Escape reach the window as characters too, which the controls would only
// beep at.
bool IsKeyChar(WPARAM c) {
    return c == L'\t' || c == L'\r' || c == L'\n' || c == 0x1b;
}

} // namespace

// The messages of the three window classes; the controls' notifications reach the wizard's
// window through its pages.
struct TWinFormProcs {
    static LRESULT CALLBACK Wizard(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        TWinForm* form = FormOf(window);
        if (form == nullptr) return DefWindowProcW(window, msg, wParam, lParam);
        TWinForm::TWindows& w = *form->w_;
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(window, &paint);
            if (w.background != nullptr) {
                const HDC source = CreateCompatibleDC(dc);
                const HGDIOBJ old = SelectObject(source, w.background);
                const TRect r = w.ScaleRect(kControls[0].Place);
                BitBlt(dc, r.Left, r.Top, r.Width, r.Height, source, 0, 0, SRCCOPY);
                SelectObject(source, old);
                DeleteDC(source);
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const HWND control = reinterpret_cast<HWND>(lParam);
            if (HIWORD(wParam) == BN_CLICKED && id > kButtonId && id <= kButtonId + 15 &&
                control != nullptr && IsWindowEnabled(control) && IsWindowVisible(control)) {
                form->events_.Click(id - kButtonId);
            }
            return 0;
        }
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            const int gauge = static_cast<int>(item.CtlID) - kGaugeId;
            if (gauge == 1 || gauge == 2) DrawGauge(item, w.gaugeValues[gauge]);
            return TRUE;
        }
        // The close box and Alt+F4: the exit question, as "Exit Setup", until the install
        // is complete.
        case WM_CLOSE:
            if (form->events_.Finished && form->events_.Finished()) {
                DestroyWindow(window);
            } else if (IsWindowVisible(w.form2)) {
                SetForegroundWindow(w.form2);
            } else if (w.UsableButton(kExitButton)) {
                w.Press(window, w.buttons[kExitButton]);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED:
            DpiChanged(w, window, wParam, lParam);
            return 0;
        // With no control focused the keys come to the window itself.
        case WM_KEYDOWN:
            if (w.Key(window, wParam)) return 0;
            return DefWindowProcW(window, msg, wParam, lParam);
        // Back from another window (a message box, the exit question), the focus returns to
        // the control that had it.
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus != nullptr && IsChild(window, focus)) w.savedFocus = focus;
            } else if (w.Usable(w.savedFocus)) {
                SetFocus(w.savedFocus);
            } else {
                w.FocusPage();
            }
            return 0;
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
        }
    }

    // Every control of the two windows: the keys the windows answer never reach it. No key
    // goes through a dialog manager, whose search of the controls for a mnemonic never ends
    // when the focus sits on a page that was just hidden.
    static LRESULT CALLBACK Control(HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
        const auto old = reinterpret_cast<WNDPROC>(GetPropW(control, kOldProc));
        const HWND root = GetAncestor(control, GA_ROOT);
        TWinForm* form = FormOf(root);
        if (msg == WM_KEYDOWN && form != nullptr && form->w_->Key(root, wParam)) return 0;
        if (msg == WM_CHAR && IsKeyChar(wParam)) return 0;
        if (msg == WM_NCDESTROY) {
            RemovePropW(control, kOldProc);
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        }
        return CallWindowProcW(old, control, msg, wParam, lParam);
    }

    // Moved to a monitor of another dpi: both windows laid out again, and this one where
    // Windows suggests.
    static void DpiChanged(TWinForm::TWindows& w, HWND window, WPARAM wParam, LPARAM lParam) {
        w.Relayout(HIWORD(wParam));
        const RECT& r = *reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    static void TakeKeys(HWND control) {
        const LONG_PTR old =
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Control));
        SetPropW(control, kOldProc, reinterpret_cast<HANDLE>(old));
    }

    // A page is a panel of its own: what its controls report goes on to the wizard's window.
    static LRESULT CALLBACK Page(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        switch (msg) {
        case WM_COMMAND:
        case WM_DRAWITEM:
            return SendMessageW(GetParent(window), msg, wParam, lParam);
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
        }
    }

    static LRESULT CALLBACK Exit(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        TWinForm* form = FormOf(window);
        switch (msg) {
        case WM_KEYDOWN:
            if (form != nullptr && form->w_->Key(window, wParam)) return 0;
            return DefWindowProcW(window, msg, wParam, lParam);
        // The question shows with the focus on "No".
        case WM_ACTIVATE:
            if (form != nullptr && LOWORD(wParam) != WA_INACTIVE) SetFocus(form->w_->exitNo);
            return 0;
        case WM_COMMAND:
            if (form != nullptr && HIWORD(wParam) == BN_CLICKED &&
                (LOWORD(wParam) == kExitYesId || LOWORD(wParam) == kExitNoId)) {
                form->events_.ExitAnswer(LOWORD(wParam) == kExitYesId);
            }
            return 0;
        case WM_DPICHANGED:
            if (form != nullptr) DpiChanged(*form->w_, window, wParam, lParam);
            return 0;
        // Without a close box the dialog is left only through its buttons.
        case WM_CLOSE:
            return 0;
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
        }
    }
};

TWinForm::TWinForm(TFormEvents events)
    : events_(std::move(events)), w_(std::make_unique<TWindows>()) {}

TWinForm::~TWinForm() {
    if (w_->form2 != nullptr) DestroyWindow(w_->form2);
    if (w_->form1 != nullptr) {
        SetWindowLongPtrW(w_->form1, GWLP_USERDATA, 0);
        DestroyWindow(w_->form1);
    }
    for (const auto& [file, bitmap] : w_->pictures)
        if (bitmap != nullptr) DeleteObject(bitmap);
    for (const auto& [file, bitmap] : w_->scaled)
        DeleteObject(bitmap);
    if (w_->font != nullptr) DeleteObject(w_->font);
}

bool TWinForm::Create(std::string& error) {
    TWindows& w = *w_;
    RegisterClassOnce(kWizardClass, TWinFormProcs::Wizard);
    RegisterClassOnce(kPageClass, TWinFormProcs::Page);
    RegisterClassOnce(kExitClass, TWinFormProcs::Exit);
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    const RECT frame = FrameFor(kForm1, kFrameStyle);
    w.form1 = CreateWindowExW(0, kWizardClass, W(WizardText::Form1Caption).c_str(), kFrameStyle,
                              frame.left, frame.top, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (w.form1 == nullptr) {
        error = "The wizard's window could not be made (Windows error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    // Made at 96 dpi, then sized for the monitor it opened on.
    w.dpi = WindowDpi(w.form1);
    w.font = FittingFont(w.dpi);
    if (w.dpi != 96) {
        const RECT scaled = FrameFor(w.ScaleRect(kForm1), kFrameStyle);
        SetWindowPos(w.form1, nullptr, scaled.left, scaled.top, scaled.right - scaled.left,
                     scaled.bottom - scaled.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowLongPtrW(w.form1, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    w.background = w.Shown(kControls[0].Text, kControls[0].Place);

    w.Pages();
    for (const TControl& c : kControls)
        if (&c != &kControls[0]) w.Control(c); // the background is drawn by the window itself
    // Each page's frame lies beneath its controls, which it must not paint over; the engine's
    // gauge waits beneath its download button.
    for (int page = 1; page <= kPageCount; ++page)
        SetWindowPos(w.frames[page], HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(w.gauges[1], w.buttons[10], 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(w.radios[1], BM_SETCHECK, BST_CHECKED, 0);
    for (int number : kInitiallyDisabledButtons)
        EnableWindow(w.buttons[number], FALSE);

    w.ExitDialog(this);
    for (HWND control : w.tabOrder)
        TWinFormProcs::TakeKeys(control);
    TWinFormProcs::TakeKeys(w.exitYes);
    TWinFormProcs::TakeKeys(w.exitNo);
    w.UpdateDefault();
    SetBoxOwner(w.form1);
    return true;
}

bool TWinForm::PictureFailed() const {
    return w_->pictureFailed;
}

void TWinForm::Run() {
    ShowWindow(w_->form1, SW_SHOW);
    UpdateWindow(w_->form1);
    w_->FocusPage();
    MSG m;
    // The window can be closed inside a transfer, whose message loop takes the quit message.
    // The windows answer their keys themselves, in this loop and in every other one.
    while (IsWindow(w_->form1) && GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

void TWinForm::SetPageVisible(int page, bool visible) {
    ShowWindow(w_->pages[page], visible ? SW_SHOW : SW_HIDE);
    if (!visible) return;
    w_->page = page;
    w_->UpdateDefault();
    // The focus left behind on the hidden page comes to the new one.
    w_->FocusPage();
}

void TWinForm::SetButtonEnabled(int button, bool enabled) {
    const HWND control = w_->buttons[button];
    // A button greying out hands the focus on, as Tab would.
    if (!enabled && GetFocus() == control) w_->MoveFocus(1);
    EnableWindow(control, enabled ? TRUE : FALSE);
    w_->UpdateDefault();
}

void TWinForm::HideButton(int button) {
    const HWND control = w_->buttons[button];
    if (GetFocus() == control) w_->MoveFocus(1);
    ShowWindow(control, SW_HIDE);
    w_->UpdateDefault();
}

void TWinForm::FocusPage() {
    w_->FocusPage();
}

void TWinForm::FocusEdit(int edit) {
    SetFocus(w_->edits[edit]);
    SendMessageW(w_->edits[edit], EM_SETSEL, 0, -1);
}

std::string TWinForm::EditText(int edit) const {
    const HWND control = w_->edits[edit];
    std::wstring text(GetWindowTextLengthW(control) + 1, L'\0');
    text.resize(GetWindowTextW(control, text.data(), static_cast<int>(text.size())));
    return win32::Narrow(text);
}

void TWinForm::SetEditText(int edit, const std::string& text) {
    SetWindowTextW(w_->edits[edit], win32::Widen(text).c_str());
    SendMessageW(w_->edits[edit], EM_SETMODIFY, FALSE, 0);
}

bool TWinForm::EditModified(int edit) const {
    return SendMessageW(w_->edits[edit], EM_GETMODIFY, 0, 0) != 0;
}

bool TWinForm::Broadband() const {
    return SendMessageW(w_->radios[1], BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// A gauge is drawn again at once, as the transfer goes on inside the click's handler.
void TWinForm::SetGaugeProgress(int value) {
    for (int gauge : {1, 2}) {
        if (!w_->gaugeValues[gauge].SetProgress(value)) continue;
        InvalidateRect(w_->gauges[gauge], nullptr, FALSE);
        UpdateWindow(w_->gauges[gauge]);
    }
}

void TWinForm::SetGaugeMax(int value) {
    for (int gauge : {1, 2}) {
        if (!w_->gaugeValues[gauge].SetMaxValue(value)) continue;
        InvalidateRect(w_->gauges[gauge], nullptr, FALSE);
        UpdateWindow(w_->gauges[gauge]);
    }
}

void TWinForm::ShowExitDialog() {
    ShowWindow(w_->form2, SW_SHOW);
    SetForegroundWindow(w_->form2);
    SetFocus(w_->exitNo);
    EnableWindow(w_->form1, FALSE);
}

void TWinForm::HideExitDialog() {
    EnableWindow(w_->form1, TRUE);
    ShowWindow(w_->form2, SW_HIDE);
    SetActiveWindow(w_->form1);
}

} // namespace win32face
