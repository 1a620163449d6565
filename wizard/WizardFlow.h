#pragma once
// What the wizard does when its buttons are clicked, apart from any window system: which page
// follows which, which buttons a step disables and enables, the steps themselves with their
// "Try again", the gauges' values and the exit dialog's answer. A face (the Qt window, the
// Win32 window) draws the controls and hands every click here.
#include <cstdint>
#include <functional>
#include <string>

#include "wizard/SetupLog.h"
#include "wizard/TSetupSteps.h"

// The controls the flow reads and changes, named by their number in the window (Button7: 7,
// GroupBox3: page 3, Edit1: 1).
class TWizardFace {
public:
    virtual ~TWizardFace() = default;
    virtual void SetPageVisible(int page, bool visible) = 0;
    virtual void SetButtonEnabled(int button, bool enabled) = 0;
    virtual void HideButton(int button) = 0;
    virtual std::string EditText(int edit) const = 0;
    virtual void SetEditText(int edit, const std::string& text) = 0;
    // True once the user typed in the edit.
    virtual bool EditModified(int edit) const = 0;
    // RadioButton1 ("Broadband Mode") is checked.
    virtual bool Broadband() const = 0;
    // Both gauges; the flow sets the progress before the maximum.
    virtual void SetGaugeProgress(int value) = 0;
    virtual void SetGaugeMax(int value) = 0;
    // A failed step: "Try again" (true) or "Exit Setup". exitByDefault: another try would fail
    // the same way, so "Exit Setup" is the default button (Enter, a default answer) and "Try
    // again" stays for a user who mended the cause meanwhile.
    virtual bool AskTryAgain(const std::string& text, bool exitByDefault) = 0;
    // The exit dialog, which disables the wizard while it shows.
    virtual void ShowExitDialog() = 0;
    virtual void HideExitDialog() = 0;
    // A modal warning with "OK" about the text of an edit, which then has the focus with its
    // text selected.
    virtual void ShowWarning(const std::string& text, int edit) = 0;
};

// The data folder of the user followed by the install subfolder, in the system's form.
std::string DefaultInstallFolder();

// The message as the default error report (an exception that leaves a handler) shows it:
// with a period appended when its last character sorts after '.'.
std::string ErrorReportText(const std::string& message);

class TWizardFlow {
public:
    TWizardFlow(TWizardFace& face, TSetupSteps& steps, const TSetupLog& log);

    // Fills the folders: an earlier install's, else the defaults.
    void PrefillFolders();
    // Every button of the wizard; a face calls it only for an enabled button.
    void Click(int button);
    // The exit dialog's "Yes" (leave: a transfer stops, what this run made is taken away as
    // TSetupSteps::Abandon says, the process ends with status 0) or "No" (back to the wizard).
    // Closing the window comes here too.
    void ExitAnswered(bool leave);
    // After each received chunk of a transfer: both gauges.
    void Progress(int64_t received, int64_t total);
    // True once the finish step has started the engine: the install is complete.
    bool Finished() const { return finished_; }

private:
    // Runs a working step until it completes (true) or the user gives up after a failure; a
    // user giving up ends the process with status 1.
    bool RunStep(const std::function<void()>& work);
    void PrefillEngineFolders();
    // The install folder of Edit1 resolved and shown back; false (with the warning shown) when
    // it cannot be one.
    bool TakeInstallFolder();
    // Both gauges as a completed transfer of the last step leaves them.
    void ShowTransferComplete();
    // Where the user is, for the log: the running step, else the page.
    std::string Where() const;
    void Unpack();
    void DownloadEngine();
    void Finish();

    TWizardFace& face_;
    TSetupSteps& steps_;
    const TSetupLog& log_;
    bool finished_ = false;
    int page_ = 1;
    // The step running, in words; empty between steps.
    std::string step_;
};
