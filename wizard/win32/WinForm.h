#pragma once
// The wizard's two windows on Windows, as dialog controls built from the shared layout: the
// pages over the background picture, the owner-drawn gauges and the exit dialog. It only draws
// and reports clicks; what they do is the flow's (WinWizard). Kept free of <windows.h>, whose
// names the platform headers use for their own.
#include <functional>
#include <memory>
#include <string>

namespace win32face {

struct TFormEvents {
    // An enabled, visible button of the wizard, by its number.
    std::function<void(int button)> Click;
    // The exit dialog's "Yes" (true) or "No".
    std::function<void(bool leave)> ExitAnswer;
    // True once the install is complete: the close box then closes the window; before, it
    // asks the exit question as "Exit Setup" does.
    std::function<bool()> Finished;
};

class TWinForm {
public:
    explicit TWinForm(TFormEvents events);
    ~TWinForm();
    TWinForm(const TWinForm&) = delete;
    TWinForm& operator=(const TWinForm&) = delete;

    // Makes the windows (hidden); false with the cause in error when they cannot be made.
    bool Create(std::string& error);
    // Shows the wizard and dispatches messages until its window is gone.
    void Run();
    // True when one of the pictures could not be decoded.
    bool PictureFailed() const;

    void SetPageVisible(int page, bool visible);
    void SetButtonEnabled(int button, bool enabled);
    void HideButton(int button);
    std::string EditText(int edit) const;
    void SetEditText(int edit, const std::string& text);
    bool EditModified(int edit) const;
    bool Broadband() const;
    void SetGaugeProgress(int value);
    void SetGaugeMax(int value);
    void ShowExitDialog();
    void HideExitDialog();
    // The focus to the page that shows: its field, else its action, else "Exit Setup". While
    // the exit question shows it waits for the "No".
    void FocusPage();
    // The focus to an edit, its text selected.
    void FocusEdit(int edit);

    struct TWindows; // the window handles and drawing objects

private:
    friend struct TWinFormProcs;
    TFormEvents events_;
    std::unique_ptr<TWindows> w_;
};

} // namespace win32face
