#pragma once
// The wizard on Windows: the shared flow and steps on the Win32 windows (WinForm), as TForm1
// is on the Qt ones.
#include <memory>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Settings.h"
#include "wizard/SetupLog.h"
#include "wizard/TSetupSteps.h"
#include "wizard/WizardFlow.h"
#include "wizard/win32/WinForm.h"

namespace win32face {

class TWinWizard : private TWizardFace {
public:
    explicit TWinWizard(TSetupSettings settings, TSetupLog log = TSetupLog());
    ~TWinWizard() override;
    TWinWizard(const TWinWizard&) = delete;
    TWinWizard& operator=(const TWinWizard&) = delete;

    // Makes the windows and fills the folders; false (with the cause in the log) when the
    // windows cannot be made.
    bool Show();
    // Shows the wizard and dispatches messages until its window is gone.
    void Run();
    bool Finished() const { return Flow.Finished(); }

    const TSetupSettings Settings;
    TPXHTTP PXHTTP1;
    TQuarrier Quarrier1;
    const TSetupLog Log;
    TSetupSteps Steps;
    TWizardFlow Flow;
    TWinForm Form;

private:
    void SetPageVisible(int page, bool visible) override;
    void SetButtonEnabled(int button, bool enabled) override;
    void HideButton(int button) override;
    std::string EditText(int edit) const override;
    void SetEditText(int edit, const std::string& text) override;
    bool EditModified(int edit) const override;
    bool Broadband() const override;
    void SetGaugeProgress(int value) override;
    void SetGaugeMax(int value) override;
    bool AskTryAgain(const std::string& text, bool exitByDefault) override;
    void ShowExitDialog() override;
    void HideExitDialog() override;
    void ShowWarning(const std::string& text, int edit) override;
};

} // namespace win32face
