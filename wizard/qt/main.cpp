// The set-up program: reads its settings, shows the wizard and runs until a handler ends it
// or the window is closed. With --unattended or --uninstall it runs from the command line
// instead (see --help).
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "wizard/SetupSource.h"
#include "wizard/Unattended.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtEventBridge.h"
#include "wizard/qt/QtPrompts.h"
#include "wizard/qt/TForm1.h"

namespace {

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// True when the window has somewhere to show: an X or Wayland display, or a platform chosen
// by QT_QPA_PLATFORM or -platform (offscreen in tests). Without one Qt would abort.
bool HasDisplay(int argc, char** argv) {
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-platform", 9) == 0) return true;
    return false;
}

int NoDisplay() {
    std::fputs("tarnwick-setup: no display to show the wizard on (DISPLAY is not set); run "
               "\"tarnwick-setup --unattended\" to install without a window (--help lists the "
               "options)\n",
               stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto line = ParseCommandLine({argv + 1, argv + argc})) {
        // An uninstall that asks does so in the wizard's boxes.
        std::optional<QApplication> boxes;
        if (line->Uninstall && !line->Unattended && line->Error.empty() && !line->Help) {
            if (!HasDisplay(argc, argv)) return NoDisplay();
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

    if (!HasDisplay(argc, argv)) return NoDisplay();
    QApplication app(argc, argv);
    InitApplication();
    // Socket waits keep the windows alive.
    TQtEventBridge eventBridge;
    // The archive engine asks its questions in the wizard's boxes.
    TQtPrompts prompts;

    TSettingsSource source;
    try {
        source = LoadSetupSettings();
    } catch (const Exception& error) {
        QMessageBox::critical(nullptr, ApplicationTitle(), QString::fromStdString(error.Message));
        return 1;
    }

    TForm1 Form1(std::move(source.Settings));
    Form1.Log.Write(source.LogLine);
    Form1.show();
    app.exec();
    // The window was closed before the install finished.
    Form1.Log.Write("The wizard window was closed (exit status 1)");
    return Form1.Finished() ? 0 : 1;
}
