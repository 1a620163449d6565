/*
 * Builds the exit confirmation: three question labels and "Yes" and "No" buttons at fixed places,
 * with each click passed through RunHandler. "Yes" runs OnLeaving and then ends the process with
 * status 0. "No" enables the wizard window it was given again and hides the dialog. Requests to
 * close the window are ignored.
 */
#include "wizard/TForm2.h"

#include <QCloseEvent>

#include "platform/Shell.h"
#include "wizard/Application.h"
#include "wizard/WizardConst.h"

TForm2::TForm2(QWidget& wizard)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Label1(QString::fromUtf8(WizardText::ExitQuestion1), this),
      Label2(QString::fromUtf8(WizardText::ExitQuestion2), this),
      Label3(QString::fromUtf8(WizardText::ExitQuestion3), this),
      Button1(QString::fromUtf8(WizardText::Yes), this),
      Button2(QString::fromUtf8(WizardText::No), this), wizard_(wizard) {
    setObjectName("Form2");
    setWindowTitle(QString::fromUtf8(WizardText::Form2Caption));
    setFixedSize(315, 146);
    move(320, 232);
    // Closing the wizard ends the program even while this dialog is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    const struct {
        QLabel& label;
        const char* name;
        int top;
    } labels[] = {{Label1, "Label1", 8}, {Label2, "Label2", 24}, {Label3, "Label3", 40}};
    for (const auto& l : labels) {
        l.label.setObjectName(l.name);
        l.label.move(8, l.top);
        l.label.adjustSize();
    }
    // Runs after adjustSize, so the labels already have their text sizes.
    FitLabelsToWidth(*this);
    Button1.setObjectName("Button1");
    Button1.setGeometry(8, 112, 75, 25);
    Button2.setObjectName("Button2");
    Button2.setGeometry(232, 112, 75, 25);
    connect(&Button1, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button1Click(&Button1); }); });
    connect(&Button2, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button2Click(&Button2); }); });
}

void TForm2::Button1Click(QObject*) {
    // TForm1 sets OnLeaving to discard a partial download; if it is empty, the process simply
    // ends.
    if (OnLeaving) OnLeaving();
    EndProcess(0);
}

void TForm2::Button2Click(QObject*) {
    wizard_.setEnabled(true);
    hide();
}

void TForm2::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog open, so the wizard is never left disabled with no
    // dialog on screen.
    event->ignore();
}
