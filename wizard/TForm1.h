#pragma once
// The wizard window: six pages in one rectangle over a night-sky picture, the page moves,
// the exit confirmation, and the three working steps.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/TQuarrier.h"
#include "net/TPXHTTP.h"
#include "platform/Settings.h"
#include "wizard/SetupLog.h"
#include "wizard/TForm2.h"
#include "wizard/TGauge.h"
#include "wizard/TSetupSteps.h"

class TForm1 : public QWidget {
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
    bool Finished() const { return finished_; }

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

private:
    void ConfigureComponents();
    // Runs a working step until it completes (true) or the user gives up after a failure:
    // each failure is shown with "Try again" and "Exit Setup"; "Exit Setup" ends the process
    // with status 1.
    bool RunStep(const std::function<void()>& work);
    void BuildPages();
    // The background, the six pages and their texts.
    void BuildFrames();
    // The controls of each page, first to last.
    void BuildWelcomePage();
    void BuildInstallFolderPage();
    void BuildUnpackPage();
    void BuildEnginePage();
    void BuildEngineFoldersPage();
    void BuildFinishPage();
    // An install already there: its folder in Edit1 and its engine folders in Edit2 and Edit3.
    void PrefillFolders();
    // Edit2 and Edit3 from the install in Edit1 (the defaults when there is none), unless the
    // user typed in them.
    void PrefillEngineFolders();
    void ConnectHandlers();
    std::vector<std::unique_ptr<QLabel>> labels_;
    bool finished_ = false;
};
