#include "wizard/win32/WinForm.h"

#include <windows.h>

#include <array>
#include <map>
#include <string>
#include <utility>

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

// A fixed dialog frame with a title and no close, minimise or maximise box.
constexpr DWORD kFrameStyle = WS_POPUP | WS_CAPTION | WS_DLGFRAME | WS_CLIPCHILDREN;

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
// right as wide as the one on its left.
bool TextsFit(HDC dc, HFONT font) {
    const HGDIOBJ old = SelectObject(dc, font);
    const auto fits = [&](const TPageText& line, int parentWidth) {
        const std::wstring text = W(line.Text);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return LabelWidth(size.cx) <= parentWidth - 2 * kTextLeft;
    };
    bool all = true;
    for (const TPageText& line : kPageTexts)
        all = all && fits(line, kPage.Width);
    for (const TPageText& line : kExitTexts)
        all = all && fits(line, kForm2.Width);
    SelectObject(dc, old);
    return all;
}

// The dialog font, a pixel smaller at a time until every text fits: the system's font can be
// wider than the one the layout was drawn for (Wine's is). Narrowing its characters instead
// blurs them.
HFONT FittingFont(int height) {
    HFONT font = DialogFont(height);
    const HDC dc = GetDC(nullptr);
    for (int smaller = height + 1; smaller < height / 2 && !TextsFit(dc, font); ++smaller) {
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
    HBITMAP background = nullptr;
    HFONT font = nullptr;
    bool pictureFailed = false;

    HWND Child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style,
               const TRect& r, int id, DWORD exStyle = 0) const {
        const HWND c = CreateWindowExW(
            exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, r.Left,
            r.Top, r.Width, r.Height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
            GetModuleHandleW(nullptr), nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    }

    // A line of text sized to fit it, as a label that adjusts its size.
    void Label(HWND parent, const TPageText& line) const {
        const std::wstring text = W(line.Text);
        const HDC dc = GetDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        // One line, never wrapped.
        Child(parent, L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX,
              {kTextLeft, line.Top, LabelWidth(size.cx), size.cy}, -1);
    }

    // A control of the shared layout, on its page or on the window.
    void Control(const TControl& c) {
        const HWND parent = c.Page == 0 ? form1 : pages[c.Page];
        switch (c.Kind) {
        case TKind::Picture: {
            const HWND picture = Child(parent, L"STATIC", L"", SS_BITMAP, c.Place, -1);
            SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP,
                         reinterpret_cast<LPARAM>(Picture(c.Text)));
            break;
        }
        case TKind::Button:
            buttons[c.Number] = Child(parent, L"BUTTON", W(c.Text), BS_PUSHBUTTON | WS_TABSTOP,
                                      c.Place, kButtonId + c.Number);
            break;
        case TKind::Edit:
            edits[c.Number] = Child(parent, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, c.Place, -1,
                                    WS_EX_CLIENTEDGE);
            break;
        case TKind::Gauge:
            gauges[c.Number] =
                Child(parent, L"STATIC", L"", SS_OWNERDRAW, c.Place, kGaugeId + c.Number);
            break;
        case TKind::Radio:
            radios[c.Number] = Child(
                parent, L"BUTTON", W(c.Text),
                BS_AUTORADIOBUTTON | (c.Number == 1 ? WS_GROUP | WS_TABSTOP : 0), c.Place, -1);
            break;
        }
    }

    // The six pages: opaque panels, each with its frame and caption, the first one showing,
    // and their lines of text.
    void Pages() {
        for (int page = 1; page <= kPageCount; ++page) {
            pages[page] = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"",
                                          WS_CHILD | WS_CLIPSIBLINGS | (page == 1 ? WS_VISIBLE : 0),
                                          kPage.Left, kPage.Top, kPage.Width, kPage.Height, form1,
                                          nullptr, GetModuleHandleW(nullptr), nullptr);
            frames[page] = Child(pages[page], L"BUTTON", W(kPageCaptions[page - 1]), BS_GROUPBOX,
                                 {0, 0, kPage.Width, kPage.Height}, -1);
        }
        for (const TPageText& line : kPageTexts)
            Label(pages[line.Page], line);
    }

    // The exit dialog, hidden until "Exit Setup".
    void ExitDialog(void* form) {
        const RECT frame = FrameFor(kForm2, kFrameStyle);
        form2 = CreateWindowExW(WS_EX_CONTROLPARENT, kExitClass,
                                W(WizardText::Form2Caption).c_str(), kFrameStyle, frame.left,
                                frame.top, frame.right - frame.left, frame.bottom - frame.top,
                                form1, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(form2, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        for (const TPageText& line : kExitTexts)
            Label(form2, line);
        Child(form2, L"BUTTON", W(WizardText::Yes), BS_PUSHBUTTON | WS_TABSTOP, kExitYes,
              kExitYesId);
        Child(form2, L"BUTTON", W(WizardText::No), BS_PUSHBUTTON | WS_TABSTOP, kExitNo, kExitNoId);
    }

    HBITMAP Picture(const char* file) {
        auto found = pictures.find(file);
        if (found != pictures.end()) return found->second;
        const HBITMAP bitmap = static_cast<HBITMAP>(LoadPicture(file));
        if (bitmap == nullptr) pictureFailed = true;
        pictures.emplace(file, bitmap);
        return bitmap;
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
                const TRect& r = kControls[0].Place;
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
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
        }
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
        case WM_COMMAND:
            if (form != nullptr && HIWORD(wParam) == BN_CLICKED &&
                (LOWORD(wParam) == kExitYesId || LOWORD(wParam) == kExitNoId)) {
                form->events_.ExitAnswer(LOWORD(wParam) == kExitYesId);
            }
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
    if (w_->font != nullptr) DeleteObject(w_->font);
}

bool TWinForm::Create(std::string& error) {
    TWindows& w = *w_;
    RegisterClassOnce(kWizardClass, TWinFormProcs::Wizard);
    RegisterClassOnce(kPageClass, TWinFormProcs::Page);
    RegisterClassOnce(kExitClass, TWinFormProcs::Exit);
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    // The dialog font, 8 points: "MS Shell Dlg" is the system's name for the successor of
    // "MS Sans Serif", with its metrics.
    const HDC screen = GetDC(nullptr);
    const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    w.font = FittingFont(height);

    const RECT frame = FrameFor(kForm1, kFrameStyle);
    w.form1 = CreateWindowExW(0, kWizardClass, W(WizardText::Form1Caption).c_str(), kFrameStyle,
                              frame.left, frame.top, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (w.form1 == nullptr) {
        error = "The wizard's window could not be made (Windows error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    SetWindowLongPtrW(w.form1, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    w.background = w.Picture(kControls[0].Text);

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
    SetBoxOwner(w.form1);
    return true;
}

bool TWinForm::PictureFailed() const {
    return w_->pictureFailed;
}

void TWinForm::Run() {
    ShowWindow(w_->form1, SW_SHOW);
    UpdateWindow(w_->form1);
    MSG m;
    // The window can be closed inside a transfer, whose message loop takes the quit message.
    while (IsWindow(w_->form1) && GetMessageW(&m, nullptr, 0, 0) > 0) {
        // Tab and the arrow keys move between the controls of the two windows.
        const HWND root = GetAncestor(m.hwnd, GA_ROOT);
        if ((root == w_->form1 || root == w_->form2) && IsDialogMessageW(root, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

void TWinForm::SetPageVisible(int page, bool visible) {
    ShowWindow(w_->pages[page], visible ? SW_SHOW : SW_HIDE);
}

void TWinForm::SetButtonEnabled(int button, bool enabled) {
    EnableWindow(w_->buttons[button], enabled ? TRUE : FALSE);
}

void TWinForm::HideButton(int button) {
    ShowWindow(w_->buttons[button], SW_HIDE);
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
    EnableWindow(w_->form1, FALSE);
}

void TWinForm::HideExitDialog() {
    EnableWindow(w_->form1, TRUE);
    ShowWindow(w_->form2, SW_HIDE);
    SetActiveWindow(w_->form1);
}

} // namespace win32face
