// The set-up program: reads its settings, shows the wizard and runs until a handler ends it
// or the window is closed. With --unattended or --uninstall it runs from the command line
// instead (see --help).
#include <QApplication>
#include <QMessageBox>
#include <optional>

#include "platform/Settings.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtEventBridge.h"
#include "wizard/qt/QtPrompts.h"
#include "wizard/qt/TForm1.h"
#include "wizard/Unattended.h"

int main(int argc, char** argv) {
    if (const auto line = ParseCommandLine({argv + 1, argv + argc})) {
        // An uninstall that asks does so in the wizard's boxes.
        std::optional<QApplication> boxes;
        if (line->Uninstall && !line->Unattended) {
            boxes.emplace(argc, argv);
            InitApplication();
        }
        return RunCommandLine(
            *line,
            [](const std::string& question) {
                return AskMessageBox(QMessageBox::Question, question,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
            },
            [](const std::string& text, bool ok) {
                AskMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning, text,
                              QMessageBox::Ok);
            });
    }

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
