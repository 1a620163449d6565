// The set-up program: reads its settings, shows the wizard and runs until a handler ends it
// or the window is closed.
#include <QApplication>
#include <QMessageBox>

#include "platform/Settings.h"
#include "wizard/Application.h"
#include "wizard/QtEventBridge.h"
#include "wizard/QtPrompts.h"
#include "wizard/TForm1.h"

int main(int argc, char** argv) {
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
