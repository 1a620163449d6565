#pragma once
// The exit confirmation: "Yes" ends the set-up at once, "No" hands control back to the wizard.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // wizard is the window that the dialog disables while it is shown.
    explicit TForm2(QWidget& wizard);

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);

    QLabel Label1;
    QLabel Label2;
    QLabel Label3;
    QPushButton Button1; // "Yes"
    QPushButton Button2; // "No"
    // Runs before "Yes" ends the process, which skips every destructor.
    std::function<void()> OnLeaving;

protected:
    // Without a close box the dialog is left only through its buttons.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget& wizard_;
};
