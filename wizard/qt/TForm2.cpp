/*
 * Shows the exit question: a fixed dialog with three labels, "Yes" and "No". Its only output is
 * OnAnswer, called with true for "Yes" and false for "No". The dialog cannot close itself, so the
 * owner has to hide it. "No" is the safe choice: it is the default button, it takes the focus on
 * each show, and Escape presses it.
 */
#include "wizard/qt/TForm2.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "wizard/WizardConst.h"
#include "wizard/WizardLayout.h"
#include "wizard/qt/Application.h"

TForm2::TForm2()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Label1(QString::fromUtf8(WizardText::ExitQuestion1), this),
      Label2(QString::fromUtf8(WizardText::ExitQuestion2), this),
      Label3(QString::fromUtf8(WizardText::ExitQuestion3), this),
      Button1(QString::fromUtf8(WizardText::Yes), this),
      Button2(QString::fromUtf8(WizardText::No), this) {
    setObjectName("Form2");
    setWindowTitle(QString::fromUtf8(WizardText::Form2Caption));
    setFixedSize(WizardLayout::kForm2.Width, WizardLayout::kForm2.Height);
    move(WizardLayout::kForm2.Left, WizardLayout::kForm2.Top);
    // Closing the wizard ends the program even while this dialog is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    QLabel* labels[] = {&Label1, &Label2, &Label3};
    for (const WizardLayout::TPageText& line : WizardLayout::kExitTexts) {
        // line.Number must be between 1 and 3 to index the three labels.
        QLabel& label = *labels[line.Number - 1];
        label.setObjectName(QStringLiteral("Label%1").arg(line.Number));
        label.move(WizardLayout::kTextLeft, line.Top);
        label.adjustSize();
    }
    // The room is fixed and does not depend on the label; TForm1 fits again after it sets the
    // wizard's font here.
    FitLabels(*this, [](const QLabel&, int) { return WizardLayout::kExitTextRoom; });
    Button1.setObjectName("Button1");
    const auto place = [](QWidget& w, const WizardLayout::TRect& r) {
        w.setGeometry(r.Left, r.Top, r.Width, r.Height);
    };
    place(Button1, WizardLayout::kExitYes);
    Button2.setObjectName("Button2");
    place(Button2, WizardLayout::kExitNo);
    Button2.setDefault(true);
    connect(&Button1, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button1Click(&Button1); }); });
    connect(&Button2, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button2Click(&Button2); }); });
}

void TForm2::Button1Click(QObject*) {
    // If OnAnswer is unset, the answer is dropped.
    if (OnAnswer) OnAnswer(true);
}

void TForm2::Button2Click(QObject*) {
    if (OnAnswer) OnAnswer(false);
}

void TForm2::closeEvent(QCloseEvent* event) {
    // Alt+F4 and the system close are refused; the dialog disappears only when it is hidden.
    event->ignore();
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // This runs on every show, so each time the question is asked it starts on "No".
    Button2.setFocus(Qt::OtherFocusReason);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // "No" takes Enter itself as the default; "Yes" passes it here when it has the focus.
        (focusWidget() == &Button1 ? Button1 : Button2).click();
        event->accept();
        return;
    case Qt::Key_Escape:
        Button2.click();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
