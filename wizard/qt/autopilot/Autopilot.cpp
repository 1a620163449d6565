// The set-up program walking through its own wizard, for demonstrations on a machine without a
// desktop: it clicks each page's button as a user keeping every default would, and saves a
// picture of the screen before each click. A message box that comes up is saved, printed and
// closed with its default answer, as a user reading it would ("Try again" for a failed step
// another try may mend, "Exit Setup" for one it cannot, which ends the run).
//
// usage: tarnwick-setup-autopilot SHOT-FOLDER
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "platform/Settings.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtEventBridge.h"
#include "wizard/qt/QtPrompts.h"
#include "wizard/qt/TForm1.h"

namespace {

// Time for the display to show what the last click changed.
constexpr int kSettleMs = 500;

struct TStep {
    const char* shot;
    QPushButton* button;
};

class TAutopilot {
public:
    TAutopilot(TForm1& form, QString shots) : form_(form), shots_(std::move(shots)) {
        steps_ = {
            {"1-welcome", &form.Button2},   {"2-install-folder", &form.Button3},
            {"3-unpack", &form.Button7},    {"3-unpacked", &form.Button5},
            {"4-engine", &form.Button10},   {"4-engine-downloaded", &form.Button8},
            {"5-settings", &form.Button11}, {"6-shortcut", &form.Button13},
        };
        QObject::connect(&boxWatch_, &QTimer::timeout, [this] { AnswerBox(); });
        boxWatch_.start(kSettleMs);
    }

    void Start() {
        QTimer::singleShot(kSettleMs, [this] { Step(0); });
    }

private:
    void Shoot(const QString& name) {
        QPixmap picture;
        if (QScreen* screen = QGuiApplication::primaryScreen()) picture = screen->grabWindow(0);
        if (picture.isNull() || QGuiApplication::platformName() == "offscreen")
            picture = form_.grab();
        const QString file = QDir(shots_).filePath(name + ".png");
        picture.save(file);
        std::printf("autopilot: saved %s\n", qPrintable(file));
        std::fflush(stdout);
    }

    void Step(size_t i) {
        if (i >= steps_.size()) return;
        const TStep& step = steps_[i];
        Shoot(step.shot);
        if (!step.button->isVisible() || !step.button->isEnabled()) {
            std::printf("autopilot: \"%s\" cannot be clicked; the set-up stopped here\n",
                        qPrintable(step.button->text()));
            std::fflush(stdout);
            QApplication::exit(1);
            return;
        }
        std::printf("autopilot: clicking \"%s\"\n", qPrintable(step.button->text()));
        std::fflush(stdout);
        // Returns when the click's handler has run, downloads included.
        QTest::mouseClick(step.button, Qt::LeftButton);
        QTimer::singleShot(kSettleMs, [this, i] { Step(i + 1); });
    }

    void AnswerBox() {
        QWidget* modal = QApplication::activeModalWidget();
        // A box is answered on the tick after it came up, once the display shows it.
        if (modal == nullptr || modal != seenBox_) {
            seenBox_ = modal;
            return;
        }
        seenBox_ = nullptr;
        Shoot(QStringLiteral("message-%1").arg(++boxes_));
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QAbstractButton* answer = box->defaultButton();
            if (answer == nullptr && !box->buttons().isEmpty()) answer = box->buttons().first();
            std::printf("autopilot: message box \"%s\", answered with its default \"%s\"\n",
                        qPrintable(box->text()),
                        answer != nullptr ? qPrintable(answer->text()) : "");
            if (answer != nullptr) answer->click();
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            std::printf("autopilot: input box \"%s\", cancelled\n", qPrintable(input->labelText()));
            input->reject();
        }
        std::fflush(stdout);
    }

    TForm1& form_;
    QString shots_;
    std::vector<TStep> steps_;
    QTimer boxWatch_;
    QWidget* seenBox_ = nullptr;
    int boxes_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitApplication();
    if (argc != 2) {
        std::fputs("usage: tarnwick-setup-autopilot SHOT-FOLDER\n", stderr);
        return 2;
    }
    TQtEventBridge eventBridge;
    TQtPrompts prompts;

    TSetupSettings settings;
    try {
        settings = TSetupSettings::Load(SetupConfFileName());
    } catch (const ESettingsError& error) {
        std::fprintf(stderr, "%s\n", error.Message.c_str());
        return 1;
    }
    TForm1 Form1(std::move(settings));
    Form1.show();
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    TAutopilot pilot(Form1, QString::fromLocal8Bit(argv[1]));
    pilot.Start();
    return app.exec();
}
