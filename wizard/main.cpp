// The set-up program: reads its settings, shows the wizard and runs until a handler ends it
// or the window is closed. With --unattended or --uninstall it runs from the command line
// instead (see --help).
#include <QApplication>
#include <QMessageBox>
#include <iostream>

#include "platform/Settings.h"
#include "wizard/Application.h"
#include "wizard/QtEventBridge.h"
#include "wizard/QtPrompts.h"
#include "wizard/TForm1.h"
#include "wizard/Unattended.h"

namespace {

int RunCommandLine(const TCommandLine& line, int argc, char** argv) {
    if (!line.Error.empty()) {
        std::cerr << "tarnwick-setup: " << line.Error
                  << "\n(tarnwick-setup --help lists the options)\n";
        return exUsage;
    }
    if (line.Help) {
        std::cout << UsageText();
        return 0;
    }
    const TSetupLog log;
    if (line.Uninstall) {
        if (line.Unattended) return RunUninstall(line, std::cout, std::cerr, log);
        // Asked and answered in the wizard's boxes.
        QApplication app(argc, argv);
        InitApplication();
        return RunUninstall(
            line, std::cout, std::cerr, log,
            [](const std::string& question) {
                return AskMessageBox(QMessageBox::Question, question,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
            },
            [](const std::string& text, bool ok) {
                AskMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning, text,
                              QMessageBox::Ok);
            });
    }
    TSetupSettings settings;
    try {
        settings = TSetupSettings::Load(SetupConfFileName());
    } catch (const ESettingsError& error) {
        std::cerr << "tarnwick-setup: " << error.Message << "\n";
        return exFailed;
    }
    return RunUnattendedInstall(line, settings, std::cout, std::cerr, log);
}

} // namespace

int main(int argc, char** argv) {
    if (const auto line = ParseCommandLine({argv + 1, argv + argc}))
        return RunCommandLine(*line, argc, argv);

    QApplication app(argc, argv);
    InitApplication();
    // Socket waits keep the windows alive.
    TQtEventBridge eventBridge;
    // The archive engine asks its questions in the wizard's boxes.
    TQtPrompts prompts;

    TSetupSettings settings;
    try {
        settings = TSetupSettings::Load(SetupConfFileName());
    } catch (const ESettingsError& error) {
        QMessageBox::critical(nullptr, ApplicationTitle(), QString::fromStdString(error.Message));
        return 1;
    }

    TForm1 Form1(std::move(settings));
    Form1.Log.Write("Setup started with " + SetupConfFileName());
    Form1.show();
    app.exec();
    // The window was closed before the install finished.
    Form1.Log.Write("The wizard window was closed (exit status 1)");
    return Form1.Finished() ? 0 : 1;
}
