#pragma once
// A wizard window in a home folder of its own, with the process end observed instead of
// taken, and a way to answer the next message box.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "platform/Shell.h"
#include "wizard/TForm1.h"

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

class WizardFixture : public ::testing::Test {
protected:
    WizardFixture()
        : home_(std::filesystem::temp_directory_path() /
                ("twk-wizard-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            ::unsetenv(name);
        }
        ::setenv("HOME", home_.c_str(), 1);
        previousHook_ = SetProcessEndHook([this](int code) { ExitCode = code; });
        Form = std::make_unique<TForm1>(TSetupSettings{"127.0.0.1:1", "pw", "key"});
    }
    ~WizardFixture() override {
        Form.reset();
        SetProcessEndHook(previousHook_);
        ::unsetenv("HOME");
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::filesystem::remove_all(home_);
    }

    static std::string Contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path home_;
    std::unique_ptr<TForm1> Form;
    std::optional<int> ExitCode;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
    TProcessEndHook previousHook_;
};
