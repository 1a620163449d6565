#pragma once
// The wizard's Qt window: six pages in one rectangle over a night-sky picture, built from the
// shared layout; its buttons hand their clicks to the shared flow (WizardFlow), which moves the
// pages, asks the exit question and runs the three working steps.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Settings.h"
#include "wizard/SetupLog.h"
#include "wizard/TSetupSteps.h"
#include "wizard/WizardFlow.h"
#include "wizard/qt/TForm2.h"
#include "wizard/qt/TGauge.h"

class TForm1 : public QWidget, private TWizardFace {
    Q_OBJECT
public:
    // log: where the run is recorded.
    explicit TForm1(TSetupSettings settings, TSetupLog log = TSetupLog());

    // Page moves.
    void Button2Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Button12Click(QObject* Sender);
    void Button11Click(QObject* Sender);
    void Button14Click(QObject* Sender);
    // Exit confirmation.
    void Button15Click(QObject* Sender);
    // Working steps: fetch and unpack, engine download, finish.
    void Button7Click(QObject* Sender);
    void Button10Click(QObject* Sender);
    void Button13Click(QObject* Sender);
    // PXHTTP1's OnPacketRecvd: moves both gauges after each received chunk.
    void progressbar(VOzararivu* Sender);

    // True once the finish step has started the engine: the install is complete.
    bool Finished() const { return Flow.Finished(); }

    // The page that shows (1..6).
    int VisiblePage() const;
    // What Enter presses on that page when no other button has the focus; none while a step
    // runs.
    QPushButton* DefaultButton();

    const TSetupSettings Settings;

    // Children are declared in the order they are stacked: the background first, each page
    // before its controls, and Gauge1 before the button that covers it.
    QLabel Image1;
    QGroupBox GroupBox1, GroupBox2, GroupBox3, GroupBox4, GroupBox5, GroupBox6;
    QPushButton Button1, Button2;
    QLineEdit Edit1;
    QPushButton Button3, Button4;
    QLabel Image2;
    QPushButton Button7;
    TGauge Gauge2;
    QPushButton Button5, Button6;
    QLabel Image3, Image4;
    TGauge Gauge1;
    QPushButton Button10, Button8, Button9;
    QLabel Image5, Image6;
    QLineEdit Edit2, Edit3;
    QPushButton Button11, Button12;
    QLabel Image7, Image8;
    QRadioButton RadioButton1, RadioButton2;
    QPushButton Button13, Button14;
    QLabel Image9, Image10;
    QPushButton Button15;

    // Hidden until "Exit Setup".
    TForm2 Form2;

    // The components of the working steps, configured once with the window.
    TPXHTTP PXHTTP1;
    TQuarrier Quarrier1;

    // The record of the run, and the work of the steps on the two components.
    const TSetupLog Log;
    TSetupSteps Steps;
    // What the buttons do, shared with the Win32 window.
    TWizardFlow Flow;

protected:
    // Enter presses the focused button or the page's action; Escape is "Exit Setup".
    void keyPressEvent(QKeyEvent* event) override;
    // The close box and Alt+F4 ask the exit question as "Exit Setup" does, until the install
    // is complete.
    void closeEvent(QCloseEvent* event) override;

private:
    void ConfigureComponents();
    // The background, the six pages, their texts and their controls, from the shared layout.
    void BuildPages();
    void ConnectHandlers();
    QPushButton& ButtonNumber(int number);
    QLineEdit& EditNumber(int number);
    // A button's click: its handler, then the focus to the page that shows.
    void Press(int button);
    // The page's field, else its action, else "Exit Setup".
    QWidget& PageFocus();
    void FocusPage();
    void UpdateDefaultButton();

    // The face the flow works on.
    void SetPageVisible(int page, bool visible) override;
    void SetButtonEnabled(int button, bool enabled) override;
    void HideButton(int button) override;
    std::string EditText(int edit) const override;
    void SetEditText(int edit, const std::string& text) override;
    bool EditModified(int edit) const override;
    bool Broadband() const override;
    void SetGaugeProgress(int value) override;
    void SetGaugeMax(int value) override;
    bool AskTryAgain(const std::string& text, bool exitByDefault) override;
    void ShowExitDialog() override;
    void HideExitDialog() override;
    void ShowWarning(const std::string& text, int edit) override;

    // In the order of the page texts they show.
    std::vector<std::unique_ptr<QLabel>> labels_;
    // Where the focus returns when the exit question is answered "No".
    QPointer<QWidget> focusBeforeExit_;
};
