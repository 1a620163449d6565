/*
 * Builds and drives the wizard window. The constructor lays out six page group boxes over a
 * background picture, fills the folder fields from an earlier install, connects each button
 * through a table to its handler, and sets up the HTTP and archive components. A page move hides
 * one group box and shows its neighbour. The three working buttons call TSetupSteps through
 * RunStep, which repeats a failed step when the user asks or else ends the process. progressbar
 * updates both gauges from PXHTTP1's byte counters, and "Exit Setup" hands input to Form2 until it
 * gives it back.
 */
#include "wizard/TForm1.h"

#include <QPixmap>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/FileOps.h"
#include "platform/MinisignVerify.h"
#include "platform/Shell.h"
#include "platform/TextCodec.h"
#include "wizard/Application.h"
#include "wizard/EarlierInstall.h"
#include "wizard/WizardConst.h"

namespace {

constexpr char kPathDelim = '/';

// Every page fills one rectangle of the window, with "<- Back" and "Next ->" in one row.
constexpr int kPageLeft = 128, kPageTop = 64, kPageWidth = 353, kPageHeight = 249;
// Next runs from 264 to 339 with the default width of 75, so it stays inside the page's width of
// 353.
constexpr int kBackLeft = 8, kNextLeft = 264, kButtonRowTop = 216;

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

std::string Text(const QLineEdit& edit) {
    return edit.text().toStdString();
}

// The geometry is relative to the page passed in, because the widget becomes that page's child.
void Place(QWidget& widget, QWidget& page, const char* name, int left, int top, int width,
           int height) {
    widget.setParent(&page);
    widget.setObjectName(name);
    widget.setGeometry(left, top, width, height);
}

// Every button is 25 pixels high; only the engine download button is given a width other than 75.
void PlaceButton(QPushButton& button, QWidget& page, const char* name, const char* caption,
                 int left, int top, int width = 75) {
    Place(button, page, name, left, top, width, 25);
    button.setText(Q(caption));
}

// Pictures are loaded from the Qt resource prefix ":/pictures/".
void PlacePicture(QLabel& image, QWidget& page, const char* name, const char* picture, int left,
                  int top, int width, int height) {
    Place(image, page, name, left, top, width, height);
    image.setPixmap(QPixmap(QStringLiteral(":/pictures/") + picture));
}

// One line of text on a page.
struct TPageText {
    // Counts from 1; BuildFrames subtracts 1 to pick the group box.
    int page;
    const char* name;
    int top;
    const char* text;
};

// Each line is placed 8 pixels from its page's left edge at the top given, and sized to its text.
constexpr TPageText kPageTexts[] = {
    {1, "Label1", 16, "Welcome to the Tarnwick Downloader XP Live setup program"},
    {1, "Label2", 48, "This program with lead you through the setup process and the following"},
    {1, "Label25", 64, "steps:"},
    {1, "Label3", 80, "1. UnTWK (Extract installation files)"},
    {1, "Label4", 96, "2. Download the latest engine from our servers"},
    {1, "Label5", 112, "3. Declare where you want the program installed (Default recommended)"},
    {1, "Label6", 128, "4. Final options (shortcut.. etc)"},
    {1, "Label7", 152, "When you are ready click next."},
    {2, "Label8", 24, "Please enter the path where you want to install Tarnwick Downloader"},
    {2, "Label9", 40, "The default path is OK in most case, if you dont have at least 20 MB"},
    {2, "Label10", 56, "space on the drive or just want another path, type it here."},
    {3, "Label11", 24, "Now the installer will UnTWK the files to the folder you selected."},
    {3, "Label12", 40, "This will take a few seconds depending on your computer's speed"},
    {3, "Label13", 56, "When completed the \"Next\" button will show. You need to connect to"},
    {3, "Label33", 72, "the Internet at the setup progress, if you have a dial-up, please connect"},
    {3, "Label34", 88, "now."},
    {4, "Label14", 24, "Tarnwick downloader XP has a self updater which automaticaly keeps"},
    {4, "Label15", 40, "itself up to date with the latest settings. The engine is not included"},
    {4, "Label16", 56,
     "because it may be out of date. To ensure you install the latest version the"},
    {4, "Label17", 72,
     "installer will download it for you. The download is not large but depending"},
    {4, "Label18", 88,
     "on your internet connection speed it may take a few seconds. \"next\" will"},
    {4, "Label26", 104, "appear when you can continue."},
    {5, "Label19", 24, "You're almost done. We need know where are your Tarnwick and"},
    {5, "Label20", 40, "MatchMaker installed. Please enter it below."},
    {5, "Label21", 120, "(If you dont know these, leave them. Tarnwick Downloader will check"},
    {5, "Label32", 136, "them everytime you load it and notify if its invalid)"},
    {6, "Label22", 24, "Tarnwick Downloader installed successfully. Now the last step is"},
    {6, "Label23", 40, "to write some settings file and make a shortcut to the startup folder."},
    {6, "Label24", 56,
     "Click on the next to do it, exit this installer and launch your new software"},
    {6, "Label27", 72, "If you have a broadband and Tarnwick Downloader can access the"},
    {6, "Label28", 88, "Internet anytime, select the broadband mode. Tarnwick Downloader will"},
    {6, "Label29", 104,
     "load up with Windows. If you have to dial-up first, select the dial-up mode,"},
    {6, "Label30", 120,
     "setup will create a desktop icon, so you can start the tool maually if you"},
    {6, "Label31", 136, "connected."},
};

} // namespace

// Steps is built from Settings, PXHTTP1, Quarrier1 and Log, so those must be declared before Steps
// in TForm1.h; members are constructed in declaration order.
TForm1::TForm1(TSetupSettings settings, TSetupLog log)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Settings(std::move(settings)), Form2(*this), Log(std::move(log)),
      Steps(Settings, PXHTTP1, Quarrier1, Log) {
    setObjectName("Form1");
    setWindowTitle(Q(WizardText::Form1Caption));
    setFixedSize(640, 480);
    move(192, 110);
    // Edit1 gets its default folder in BuildPages before PrefillFolders may replace it, and the
    // labels must exist before FitLabelsToWidth measures them.
    BuildPages();
    PrefillFolders();
    FitLabelsToWidth(*this);
    ConnectHandlers();
    ConfigureComponents();
    // A transfer cut short by "Exit Setup" leaves no part of the archive behind.
    Form2.OnLeaving = [this] { Steps.DiscardDownload(); };
}

void TForm1::ConfigureComponents() {
    ConfigureSetupComponents(PXHTTP1, Quarrier1, Settings);
    // Each received chunk refreshes the gauges through progressbar.
    PXHTTP1.OnPacketRecvd = [this](VOzararivu* Sender) { progressbar(Sender); };
}

void TForm1::BuildPages() {
    BuildFrames();
    BuildWelcomePage();
    BuildInstallFolderPage();
    BuildUnpackPage();
    BuildEnginePage();
    BuildEngineFoldersPage();
    BuildFinishPage();
    // Button15 belongs to the window, not to a page, so it shows under every page, at 320, below
    // the page rectangle that ends at 64 + 249 = 313.
    PlaceButton(Button15, *this, "Button15", WizardText::ExitSetup, kPageLeft, 320);
}

void TForm1::BuildFrames() {
    PlacePicture(Image1, *this, "Image1", "night-sky.jpg", 0, 0, 640, 480);

    // pages and captions are matched by index, and the object names GroupBox1 to GroupBox6 come
    // from index + 1.
    QGroupBox* pages[] = {&GroupBox1, &GroupBox2, &GroupBox3, &GroupBox4, &GroupBox5, &GroupBox6};
    const char* captions[] = {WizardText::Page1Caption, WizardText::Page2Caption,
                              WizardText::Page3Caption, WizardText::Page4Caption,
                              WizardText::Page5Caption, WizardText::Page6Caption};
    for (size_t i = 0; i < std::size(pages); ++i) {
        QGroupBox& page = *pages[i];
        const std::string name = "GroupBox" + std::to_string(i + 1);
        Place(page, *this, name.c_str(), kPageLeft, kPageTop, kPageWidth, kPageHeight);
        page.setTitle(Q(captions[i]));
        // Pages are opaque panels over the background picture.
        page.setAutoFillBackground(true);
        // Only the welcome page is visible at first; the button handlers switch between pages.
        page.setVisible(i == 0);
    }
    for (const TPageText& line : kPageTexts) {
        // Each label is made a child of its page and is kept in labels_.
        auto label = std::make_unique<QLabel>(Q(line.text), pages[line.page - 1]);
        label->setObjectName(line.name);
        label->move(8, line.top);
        label->adjustSize();
        labels_.push_back(std::move(label));
    }
}

void TForm1::BuildWelcomePage() {
    PlaceButton(Button1, GroupBox1, "Button1", WizardText::Back, kBackLeft, kButtonRowTop);
    // The welcome page has no page before it.
    Button1.setEnabled(false);
    PlaceButton(Button2, GroupBox1, "Button2", WizardText::Next, kNextLeft, kButtonRowTop);
}

void TForm1::BuildInstallFolderPage() {
    Place(Edit1, GroupBox2, "Edit1", 8, 80, 337, 21);
    // The default folder is the XDG data folder joined to the install subfolder with '/'.
    Edit1.setText(QString::fromStdString(XdgDataHome() + kPathDelim) +
                  Q(WizardText::InstallSubfolder));
    PlaceButton(Button4, GroupBox2, "Button4", WizardText::Back, kBackLeft, kButtonRowTop);
    PlaceButton(Button3, GroupBox2, "Button3", WizardText::Next, kNextLeft, kButtonRowTop);
    PlacePicture(Image2, GroupBox2, "Image2", "figure-a.jpg", 168, 200, 32, 39);
}

void TForm1::BuildUnpackPage() {
    PlaceButton(Button6, GroupBox3, "Button6", WizardText::Back, kBackLeft, kButtonRowTop);
    PlaceButton(Button7, GroupBox3, "Button7", WizardText::StartUnTWK, 144, 128);
    PlaceButton(Button5, GroupBox3, "Button5", WizardText::Next, kNextLeft, kButtonRowTop);
    // Next stays disabled until Button7Click's step succeeds.
    Button5.setEnabled(false);
    Place(Gauge2, GroupBox3, "Gauge2", 88, 216, 169, 28);
    PlacePicture(Image3, GroupBox3, "Image3", "figure-a.jpg", 224, 112, 32, 39);
    PlacePicture(Image4, GroupBox3, "Image4", "figure-b.jpg", 112, 112, 32, 39);
}

void TForm1::BuildEnginePage() {
    // The gauge lies beneath the button and shows once it is hidden.
    Place(Gauge1, GroupBox4, "Gauge1", 112, 216, 121, 25);
    PlaceButton(Button9, GroupBox4, "Button9", WizardText::Back, kBackLeft, kButtonRowTop);
    // Same rectangle as Gauge1: 112, 216, 121 wide and 25 high.
    PlaceButton(Button10, GroupBox4, "Button10", WizardText::DownloadEngine, 112, 216, 121);
    PlaceButton(Button8, GroupBox4, "Button8", WizardText::Next, kNextLeft, kButtonRowTop);
    // Enabled only after the engine download succeeds.
    Button8.setEnabled(false);
    PlacePicture(Image5, GroupBox4, "Image5", "figure-a.jpg", 80, 208, 32, 39);
    PlacePicture(Image6, GroupBox4, "Image6", "figure-b.jpg", 232, 208, 32, 39);
}

void TForm1::BuildEngineFoldersPage() {
    Place(Edit2, GroupBox5, "Edit2", 32, 56, 313, 21);
    Place(Edit3, GroupBox5, "Edit3", 8, 96, 305, 21);
    PlaceButton(Button12, GroupBox5, "Button12", WizardText::Back, kBackLeft, kButtonRowTop);
    PlaceButton(Button11, GroupBox5, "Button11", WizardText::Next, kNextLeft, kButtonRowTop);
    PlacePicture(Image7, GroupBox5, "Image7", "figure-a.jpg", 312, 88, 32, 39);
    PlacePicture(Image8, GroupBox5, "Image8", "figure-b.jpg", 0, 56, 32, 39);
}

void TForm1::BuildFinishPage() {
    Place(RadioButton1, GroupBox6, "RadioButton1", 72, 144, 105, 17);
    RadioButton1.setText(Q(WizardText::BroadbandMode));
    // Broadband is the default; whether it is checked is passed to MakeShortcut and
    // MakeUninstallEntry.
    RadioButton1.setChecked(true);
    Place(RadioButton2, GroupBox6, "RadioButton2", 72, 160, 113, 17);
    RadioButton2.setText(Q(WizardText::DialUpMode));
    PlaceButton(Button14, GroupBox6, "Button14", WizardText::Back, kBackLeft, kButtonRowTop);
    PlaceButton(Button13, GroupBox6, "Button13", WizardText::Next, kNextLeft, kButtonRowTop);
    PlacePicture(Image9, GroupBox6, "Image9", "figure-a.jpg", 280, 176, 32, 39);
    PlacePicture(Image10, GroupBox6, "Image10", "figure-b.jpg", 24, 176, 32, 39);
}

void TForm1::PrefillFolders() {
    if (const std::optional<std::string> earlier = EarlierInstallFolder())
        Edit1.setText(QString::fromStdString(*earlier));
    // The engine folders come from whatever Edit1 holds by now, earlier install or default.
    PrefillEngineFolders();
}

void TForm1::PrefillEngineFolders() {
    const TEngineFolders folders = EarlierEngineFolders(Text(Edit1));
    // isModified becomes true only when the user edits the field, and setText clears it, so
    // folders the user typed survive the prefill that Button3 triggers.
    if (!Edit2.isModified()) Edit2.setText(QString::fromStdString(folders.MatchMaker));
    if (!Edit3.isModified()) Edit3.setText(QString::fromStdString(folders.Game));
}

void TForm1::ConnectHandlers() {
    // Button1 is left out because it stays disabled.
    const struct {
        QPushButton& button;
        void (TForm1::*handler)(QObject*);
    } handlers[] = {
        {Button2, &TForm1::Button2Click},   {Button4, &TForm1::Button4Click},
        {Button3, &TForm1::Button3Click},   {Button6, &TForm1::Button6Click},
        {Button7, &TForm1::Button7Click},   {Button5, &TForm1::Button5Click},
        {Button9, &TForm1::Button9Click},   {Button10, &TForm1::Button10Click},
        {Button8, &TForm1::Button8Click},   {Button12, &TForm1::Button12Click},
        {Button11, &TForm1::Button11Click}, {Button14, &TForm1::Button14Click},
        {Button13, &TForm1::Button13Click}, {Button15, &TForm1::Button15Click},
    };
    for (const auto& h : handlers) {
        // The table is local to this function, so the button and handler are copied into the
        // lambda instead of holding h by reference.
        QPushButton* sender = &h.button;
        const auto handler = h.handler;
        connect(sender, &QPushButton::clicked, this,
                [this, sender, handler] { RunHandler([&] { (this->*handler)(sender); }); });
    }
}

bool TForm1::RunStep(const std::function<void()>& work) {
    for (;;) {
        // Taken before each attempt so that an end request made during the step can be told apart
        // from earlier ones.
        const unsigned ends = ProcessEndRequests();
        std::string message;
        try {
            work();
            return true;
        } catch (const ESetupStepFailed& failure) {
            message = failure.Message;
            Log.Write("Step failed: " + failure.Message + " [" + failure.Detail + "]");
        } catch (const std::exception& error) {
            message = std::string("Setup could not complete this step: ") + error.what();
            Log.Write(std::string("Step failed: ") + error.what());
        }
        // The user chose "Exit Setup" during a transfer: the failure is the way out.
        if (ProcessEndRequests() != ends) return false;
        // Declining to try again logs the end, discards any partial download and ends the process
        // with status 1.
        if (!AskTryAgain(message + "\n\n" + WizardText::LogHint + Log.FileName())) {
            Log.Write("Setup ended after a failed step (exit status 1)");
            Steps.DiscardDownload();
            EndProcess(1);
            return false;
        }
        // The loop then runs work again, with a fresh snapshot of the end requests.
        Log.Write("Trying the step again");
    }
}

// Each page move hides its own page and shows the neighbour; leaving the install folder's
// page also takes up what an install already there handed to the engine.
void TForm1::Button2Click(QObject*) {
    GroupBox1.hide();
    GroupBox2.show();
}

void TForm1::Button4Click(QObject*) {
    GroupBox2.hide();
    GroupBox1.show();
}

void TForm1::Button3Click(QObject*) {
    // Edit1 may have changed on this page, so the engine folders are worked out again for the new
    // install folder.
    PrefillEngineFolders();
    GroupBox2.hide();
    GroupBox3.show();
}

void TForm1::Button6Click(QObject*) {
    GroupBox3.hide();
    GroupBox2.show();
}

void TForm1::Button5Click(QObject*) {
    GroupBox3.hide();
    GroupBox4.show();
}

void TForm1::Button9Click(QObject*) {
    GroupBox4.hide();
    GroupBox3.show();
}

void TForm1::Button8Click(QObject*) {
    GroupBox4.hide();
    GroupBox5.show();
}

void TForm1::Button12Click(QObject*) {
    GroupBox5.hide();
    GroupBox4.show();
}

void TForm1::Button11Click(QObject*) {
    GroupBox5.hide();
    GroupBox6.show();
}

void TForm1::Button14Click(QObject*) {
    GroupBox6.hide();
    GroupBox5.show();
}

void TForm1::Button15Click(QObject*) {
    // Keep the dialog above the wizard, which it replaces as the window taking input.
    Form2.winId();
    if (Form2.windowHandle() != nullptr) Form2.windowHandle()->setTransientParent(windowHandle());
    Form2.show();
    // The wizard stays disabled until "No" on Form2 enables it again.
    setEnabled(false);
}

void TForm1::Button7Click(QObject*) {
    // Back and the start button stay disabled even after success; if RunStep returns false, Next
    // stays disabled as well.
    Button6.setEnabled(false);
    Button7.setEnabled(false);
    if (!RunStep([this] { Steps.FetchAndUnpack(Text(Edit1)); })) return;
    Button5.setEnabled(true);
}

void TForm1::Button10Click(QObject*) {
    Button9.setEnabled(false);
    // Hiding the button uncovers Gauge1, which lies in the same rectangle.
    Button10.hide();
    if (!RunStep([this] { Steps.DownloadEngine(Text(Edit1)); })) return;
    Button8.setEnabled(true);
}

void TForm1::progressbar(VOzararivu*) {
    // This order is what the user sees: Progress is clamped by the previous maximum.
    const auto gaugeValue = [](int64_t bytes) {
        // Byte counts are squeezed into the gauge's int range: a negative count becomes 0, and
        // 3,000,000,000 becomes 2,147,483,647.
        return static_cast<int>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
    };
    Gauge1.SetProgress(gaugeValue(PXHTTP1.BytesRecvd));
    Gauge2.SetProgress(gaugeValue(PXHTTP1.BytesRecvd));
    // Both gauges are updated, because the same PXHTTP1 serves the unpack page and the engine
    // page.
    Gauge1.SetMaxValue(gaugeValue(PXHTTP1.BytesTotal));
    Gauge2.SetMaxValue(gaugeValue(PXHTTP1.BytesTotal));
}

void TForm1::Button13Click(QObject*) {
    Button13.setEnabled(false);
    Button14.setEnabled(false);
    // The folder is read once, so every step below uses the same path.
    const std::string installFolder = Text(Edit1);
    if (!RunStep([&] { Steps.WriteSettings(installFolder, Text(Edit2), Text(Edit3)); })) return;
    // A shortcut or a start that fails is no reason to call the install failed.
    Steps.MakeShortcut(installFolder, RadioButton1.isChecked());
    Steps.MakeUninstallEntry(installFolder, RadioButton1.isChecked());
    // Writing the record is retried like the settings; the engine's start is not checked.
    if (!RunStep([&] { Steps.WriteRecord(installFolder); })) return;
    Steps.StartEngine(installFolder);
    // Finished() reports true from here on; EndProcess(0) follows.
    finished_ = true;
    Log.Write("Setup finished (exit status 0)");
    EndProcess(0);
}
