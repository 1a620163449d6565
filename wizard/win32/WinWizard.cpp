/*
 * Implements the wizard's platform face on Win32. TWinWizard owns the settings, log, network and
 * archive components, the shared steps and flow, and the window form, and forwards each
 * TWizardFace call from the flow to the form. The form's callbacks send button clicks, exit
 * answers and finish queries back into the flow, and click and exit handlers are wrapped so a
 * std::exception becomes an error box. Show creates the windows and prefills the folders; Run then
 * dispatches messages.
 */
#include "wizard/win32/WinWizard.h"

#include <exception>
#include <utility>

#include "wizard/WizardLayout.h"
#include "wizard/win32/WinDialogs.h"

namespace win32face {

namespace {

using WizardLayout::kExitButton;

// An exception that leaves a handler goes to the default error report.
template <class Handler> void Handle(Handler&& handler) {
    // Only std::exception is caught; any other exception propagates to the caller.
    try {
        handler();
    } catch (const std::exception& error) {
        ShowMessage(TBoxIcon::Error, ErrorReportText(error.what()));
    }
}

} // namespace

// Members initialize in declaration order, so Settings, PXHTTP1, Quarrier1 and Log exist before
// Steps and Flow take them.
TWinWizard::TWinWizard(TSetupSettings settings, TSetupLog log)
    : Settings(std::move(settings)), Log(std::move(log)), Steps(Settings, PXHTTP1, Quarrier1, Log),
      Flow(*this, Steps, Log),
      Form({[this](int button) {
                // Because Handle catches the exception, the focus still moves even when the click
                // handler failed.
                Handle([&] { Flow.Click(button); });
                // After a page move or a step the focus goes to the page; the exit question
                // keeps it until it is answered.
                if (button != kExitButton) Form.FocusPage();
            },
            [this](bool leave) { Handle([&] { Flow.ExitAnswered(leave); }); },
            [this] { return Flow.Finished(); }}) {
    ConfigureSetupComponents(PXHTTP1, Quarrier1, Settings);
    // Each received packet passes bytes received and total to the flow for the progress gauge.
    PXHTTP1.OnPacketRecvd = [this](VOzararivu*) {
        Flow.Progress(PXHTTP1.BytesRecvd, PXHTTP1.BytesTotal);
    };
}

TWinWizard::~TWinWizard() = default;

bool TWinWizard::Show() {
    std::string error;
    if (!Form.Create(error)) {
        Log.Write(error);
        return false;
    }
    // A picture failure is only logged; the wizard still shows.
    if (Form.PictureFailed()) Log.Write("A picture of the wizard could not be decoded");
    // Runs only after the form was created successfully.
    Flow.PrefillFolders();
    return true;
}

void TWinWizard::Run() {
    Form.Run();
}

void TWinWizard::SetPageVisible(int page, bool visible) {
    Form.SetPageVisible(page, visible);
}

void TWinWizard::SetButtonEnabled(int button, bool enabled) {
    Form.SetButtonEnabled(button, enabled);
}

void TWinWizard::HideButton(int button) {
    Form.HideButton(button);
}

std::string TWinWizard::EditText(int edit) const {
    return Form.EditText(edit);
}

void TWinWizard::SetEditText(int edit, const std::string& text) {
    Form.SetEditText(edit, text);
}

bool TWinWizard::EditModified(int edit) const {
    return Form.EditModified(edit);
}

bool TWinWizard::Broadband() const {
    return Form.Broadband();
}

void TWinWizard::SetGaugeProgress(int value) {
    Form.SetGaugeProgress(value);
}

void TWinWizard::SetGaugeMax(int value) {
    Form.SetGaugeMax(value);
}

bool TWinWizard::AskTryAgain(const std::string& text, bool exitByDefault) {
    // The qualified name calls the free dialog function instead of recursing into this member.
    return win32face::AskTryAgain(text, exitByDefault);
}

void TWinWizard::ShowExitDialog() {
    Form.ShowExitDialog();
}

void TWinWizard::HideExitDialog() {
    Form.HideExitDialog();
}

void TWinWizard::ShowWarning(const std::string& text, int edit) {
    ShowMessage(TBoxIcon::Warning, text);
    // After the warning, focus goes to the edit it concerns.
    Form.FocusEdit(edit);
}

} // namespace win32face
