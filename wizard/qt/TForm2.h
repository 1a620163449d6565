#pragma once
// The exit confirmation: "Yes" ends the set-up at once, "No" hands control back to the wizard;
// what each answer does is the wizard's flow's (OnAnswer).
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

class TForm2 : public QWidget {
    Q_OBJECT
public:
    TForm2();

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);

    QLabel Label1;
    QLabel Label2;
    QLabel Label3;
    QPushButton Button1; // "Yes"
    QPushButton Button2; // "No"
    // Takes the answer: true for "Yes".
    std::function<void(bool leave)> OnAnswer;

protected:
    // Without a close box the dialog is left only through its buttons.
    void closeEvent(QCloseEvent* event) override;
    // "No" has the focus and is the default: Enter answers with the focused button, Escape
    // with "No".
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
