#pragma once
// A wizard window in a home folder of its own, with the process end observed instead of
// taken, and a way to answer the next message box.
#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "platform/Shell.h"
#include "tests/platform/ScratchHome.h"
#include "wizard/qt/TForm1.h"

// Shows QStrings as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

struct TMessageBoxSeen {
    bool Shown = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
};

// Records the next modal message box and closes it with OK.
inline void AnswerNextMessageBox(TMessageBoxSeen& seen) {
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(QMessageBox::Ok)->click();
    });
}

// Everything a control can hold, for every named control of the window.
inline QMap<QString, QString> WindowState(const TForm1& form) {
    QMap<QString, QString> state;
    state["Form1"] = QString("enabled=%1 visible=%2").arg(form.isEnabled()).arg(form.isVisible());
    for (const QWidget* w : form.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        QString s = QString("visible=%1 enabled=%2").arg(w->isVisible()).arg(w->isEnabled());
        if (auto* e = qobject_cast<const QLineEdit*>(w)) s += " text=" + e->text();
        if (auto* r = qobject_cast<const QRadioButton*>(w))
            s += QString(" checked=%1").arg(r->isChecked());
        if (auto* g = qobject_cast<const TGauge*>(w))
            s += QString(" gauge=%1/%2").arg(g->Progress()).arg(g->MaxValue());
        state[w->objectName()] = s;
    }
    return state;
}

class WizardFixture : public ::testing::Test {
protected:
    WizardFixture() {
        previousHook_ = SetProcessEndHook([this](int code) { ExitCode = code; });
        Form = std::make_unique<TForm1>(TSetupSettings{"127.0.0.1:1", "pw", "key", {}});
    }
    ~WizardFixture() override {
        Form.reset();
        SetProcessEndHook(previousHook_);
    }

    TScratchHome scratch_{"twk-wizard-"};
    // The log and the downloads' temporary folders go below the scratch home too.
    ScopedEnv stateEnv_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv cacheEnv_{"XDG_CACHE_HOME", std::nullopt};
    const std::filesystem::path& home_ = scratch_.Path;
    std::unique_ptr<TForm1> Form;
    std::optional<int> ExitCode;

private:
    TProcessEndHook previousHook_;
};
