// The set-up program on Windows: reads its settings, shows the wizard and runs until a handler
// ends it or the window is closed. With --unattended or --uninstall it runs from the command
// line instead (see --help or /?), as on Linux.
#include <string>
#include <vector>

#include "TwkVersion.h"
#include "platform/Console.h"
#include "wizard/SetupSource.h"
#include "wizard/Unattended.h"
#include "wizard/win32/WinDialogs.h"
#include "wizard/win32/WinPrompts.h"
#include "wizard/win32/WinWizard.h"

using namespace win32face;

int main() {
    if (const auto line = ParseCommandLine(CommandLineArguments())) {
        // Help and usage errors started from Explorer or a shortcut show in a box; an
        // unattended run never opens a window, whatever happens.
        if (!ConnectTextOutput() && !line->Unattended &&
            (line->Help || line->Version || !line->Error.empty())) {
            if (line->Help || line->Version) {
                ShowMessage(TBoxIcon::Information,
                            line->Help ? UsageText()
                                       : std::string("tarnwick-setup ") + kTwkVersion);
                return 0;
            }
            ShowMessage(TBoxIcon::Warning, "tarnwick-setup: " + line->Error +
                                               "\n(tarnwick-setup /? lists the options)");
            return exUsage;
        }
        return RunCommandLine(
            *line, [](const std::string& question) { return AskYesNo(question); },
            [](const std::string& text, bool ok) {
                ShowMessage(ok ? TBoxIcon::Information : TBoxIcon::Warning, text);
            });
    }

    // The archive engine asks its questions in the wizard's boxes.
    TWinPrompts prompts;
    TSettingsSource source;
    try {
        source = LoadSetupSettings();
    } catch (const Exception& error) {
        ShowMessage(TBoxIcon::Error, error.Message);
        return 1;
    }

    TWinWizard Form1(std::move(source.Settings));
    Form1.Log.Write(source.LogLine);
    if (!Form1.Show()) {
        ShowMessage(TBoxIcon::Error, "The set-up window could not be made.");
        return 1;
    }
    Form1.Run();
    // The window was closed before the install finished.
    Form1.Log.Write("The wizard window was closed (exit status 1)");
    return Form1.Finished() ? 0 : 1;
}
