/*
 * Drives the six-page TForm1 wizard by real mouse clicks and key presses through QTest. The checks
 * cover which group box shows, what is enabled, the default button and focus, the Form2 exit
 * question, and the fixture's ExitCode. PageFlow shows and activates the form. Keyboard adds a
 * message-box hook and records button clicks by number, and it reaches a page with its unpack or
 * download step set to Fresh, Running or Done by changing buttons directly. KeyboardInstall serves
 * a real payload from a local DownloadServer and runs the whole install with Enter.
 */
#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QTest>
#include <deque>
#include <functional>

#include "DownloadServer.h"
#include "SetupPayload.h"
#include "WizardFixture.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtEventBridge.h"

namespace {

class PageFlow : public WizardFixture {
protected:
    // Every test starts with the form visible and active on page 1.
    PageFlow() { ShowForm(); }

    // Shown and active, as a user finds it.
    void ShowForm() {
        Form->show();
        Form->activateWindow();
        // A fatal failure here returns only from this helper; the test goes on with the failure
        // recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }

    // A real mouse event is not delivered to a disabled or hidden button, which is what the gate
    // tests rely on.
    static void Click(QAbstractButton& button) { QTest::mouseClick(&button, Qt::LeftButton); }

    // The one page that shows, 1 to 6; 0 when none or several do.
    int Page() const {
        // Index i holds GroupBox(i+1), so the result numbers pages 1 to 6.
        const QGroupBox* pages[] = {&Form->GroupBox1, &Form->GroupBox2, &Form->GroupBox3,
                                    &Form->GroupBox4, &Form->GroupBox5, &Form->GroupBox6};
        int shown = 0;
        for (int i = 0; i < 6; ++i) {
            // A second visible page sets -1, and -1 is never reset, so several visible pages give
            // 0.
            if (pages[i]->isVisible()) shown = shown == 0 ? i + 1 : -1;
        }
        return shown < 0 ? 0 : shown;
    }

    // A snapshot of the window compared before and after a round trip; the dialog and back moves
    // must leave it equal.
    QMap<QString, QString> State() const { return WindowState(*Form); }
};

TEST_F(PageFlow, BackOnTheFirstPageIsDisabledAndDoesNothing) {
    EXPECT_EQ(Page(), 1);
    EXPECT_FALSE(Form->Button1.isEnabled());
    Click(Form->Button1);
    EXPECT_EQ(Page(), 1);
    EXPECT_FALSE(Form->Button1.isEnabled());
}

// The buttons are as follows. Page 1: Next is Button2. Page 2: Next is Button3 and Back is
// Button4. Page 3: Next is Button5, Back is Button6 and unpack is Button7. Page 4: Next is
// Button8, Back is Button9 and download is Button10. Page 5: Next is Button11 and Back is
// Button12. Page 6: finish is Button13 and Back is Button14. Button15 is Exit Setup.
TEST_F(PageFlow, NextAndBackMoveBetweenNeighboursThroughTheThreeGates) {
    Click(Form->Button2);
    EXPECT_EQ(Page(), 2);
    Click(Form->Button4);
    EXPECT_EQ(Page(), 1);
    Click(Form->Button2);
    Click(Form->Button3);
    EXPECT_EQ(Page(), 3);
    Click(Form->Button6);
    EXPECT_EQ(Page(), 2);
    Click(Form->Button3);

    // Gate 1: page 4 only once the unpack step has enabled "Next ->".
    Click(Form->Button5);
    EXPECT_EQ(Page(), 3);
    // The button is enabled directly in place of running the unpack.
    Form->Button5.setEnabled(true);
    Click(Form->Button5);
    EXPECT_EQ(Page(), 4);
    Click(Form->Button9);
    EXPECT_EQ(Page(), 3);
    Click(Form->Button5);

    // Gate 2: page 5 only once the engine download has enabled "Next ->". The gauge lies
    // beneath the download button and shows in its place once the button is hidden.
    const QPoint middle = Form->Button10.geometry().center();
    // Both widgets share a spot, and the button is on top while it shows.
    EXPECT_EQ(Form->GroupBox4.childAt(middle), &Form->Button10);
    Click(Form->Button8);
    EXPECT_EQ(Page(), 4);
    Form->Button10.hide();
    EXPECT_EQ(Form->GroupBox4.childAt(middle), &Form->Gauge1);
    Form->Button8.setEnabled(true);
    Click(Form->Button8);
    EXPECT_EQ(Page(), 5);
    Click(Form->Button12);
    EXPECT_EQ(Page(), 4);
    Click(Form->Button8);
    Click(Form->Button11);
    EXPECT_EQ(Page(), 6);
    Click(Form->Button14);
    EXPECT_EQ(Page(), 5);
    Click(Form->Button11);
    EXPECT_EQ(Page(), 6);
    // Gate 3, the finish step, is covered with its outputs.
}

TEST_F(PageFlow, PageMovesKeepTypedTextsAndTheRadioChoice) {
    Click(Form->Button2);
    Form->Edit1.setText("/opt/typed folder");
    Click(Form->Button3);
    Click(Form->Button6);
    EXPECT_EQ(Form->Edit1.text(), "/opt/typed folder");

    Form->Button5.setEnabled(true);
    Form->Button8.setEnabled(true);
    Click(Form->Button3);
    Click(Form->Button5);
    Click(Form->Button8);
    // Changed values on page 5 and a changed radio on page 6 make the snapshot show whether the
    // Back and Next trip kept them.
    Form->Edit2.setText("");
    Form->Edit3.setText("game");
    Click(Form->Button11);
    Click(Form->RadioButton2);
    EXPECT_TRUE(Form->RadioButton2.isChecked());
    EXPECT_FALSE(Form->RadioButton1.isChecked());
    const QMap<QString, QString> before = State();
    Click(Form->Button14);
    Click(Form->Button11);
    EXPECT_EQ(State(), before);
    // Clicking the checked choice again never leaves both unchecked.
    Click(Form->RadioButton2);
    EXPECT_TRUE(Form->RadioButton2.isChecked());
}

TEST_F(PageFlow, ExitSetupThenNoRestoresExactlyTheEarlierState) {
    Click(Form->Button2);
    Form->Edit1.setText("/somewhere");
    Click(Form->Button3);
    // These non-default states are in the snapshot, so "No" must restore them as they were.
    Form->Button7.setEnabled(false);
    Form->Gauge2.SetProgress(42);
    const QMap<QString, QString> before = State();

    Click(Form->Button15);
    EXPECT_TRUE(Form->Form2.isVisible());
    // The main form is disabled instead of the dialog being modal. That is what blocks the Back
    // click below.
    EXPECT_FALSE(Form->isEnabled());
    EXPECT_FALSE(Form->Form2.isModal());
    // Only the dialog takes input now.
    Click(Form->Button6);
    EXPECT_EQ(Page(), 3);
    // close() returning false means the close was refused, so the question cannot be dismissed
    // this way.
    EXPECT_FALSE(Form->Form2.close());
    EXPECT_TRUE(Form->Form2.isVisible());

    // Button2 of Form2 is "No".
    Click(Form->Form2.Button2);
    EXPECT_FALSE(Form->Form2.isVisible());
    EXPECT_EQ(State(), before);
    EXPECT_FALSE(ExitCode.has_value());
}

TEST_F(PageFlow, ExitSetupThenYesEndsTheProcessWithStatusZero) {
    Click(Form->Button2);
    Click(Form->Button15);
    // Button1 of Form2 is "Yes".
    Click(Form->Form2.Button1);
    EXPECT_EQ(ExitCode, 0);
}

// The keyboard, the focus and the close box, on a wizard whose message boxes are answered
// and recorded: a failed step is left with "Exit Setup".
class Keyboard : public PageFlow {
protected:
    // Fresh leaves a page as built, Running leaves only Exit Setup usable, and Done also enables
    // Next.
    enum TStepState { Fresh, Running, Done };

    Keyboard() {
        // Each box is recorded and answered Abort when Abort is offered, else Ok. The hook in
        // place before is kept and put back by the destructor.
        previousBoxHook_ = SetMessageBoxHook([this](const TMessageBoxRequest& box) {
            Boxes.push_back(box);
            return box.Buttons.testFlag(QMessageBox::Abort) ? QMessageBox::Abort : QMessageBox::Ok;
        });
        RecordClicks();
    }
    ~Keyboard() override { SetMessageBoxHook(previousBoxHook_); }

    QPushButton& Button(int number) const {
        // The buttons are found by their object names "Button1" to "Button15".
        return *Form->findChild<QPushButton*>(QStringLiteral("Button%1").arg(number));
    }

    void RecordClicks() {
        Clicked.clear();
        for (int number = 1; number <= 15; ++number)
            QObject::connect(&Button(number), &QPushButton::clicked, Form.get(),
                             [this, number] { Clicked.push_back(number); });
    }

    // The page reached by the mouse, its step (page 3: the unpack, page 4: the engine
    // download) in the given state, as the flow leaves its buttons.
    void MouseTo(int page, TStepState step) {
        // moves[p] is the Next button of page p; index 0 is unused.
        const int moves[] = {0, 2, 3, 5, 8, 11};
        for (int p = 1; p < page; ++p) {
            // Steps on pages 3 and 4 are marked Done before leaving them, because their Next
            // buttons are gated.
            if (p == 3) SetStep(3, Done);
            if (p == 4) SetStep(4, Done);
            Click(Button(moves[p]));
        }
        if (page == 3 || page == 4) SetStep(page, step);
        Clicked.clear();
    }
    void SetStep(int page, TStepState step) {
        if (step == Fresh) return;
        // For example, page 4 Running disables Button9, hides Button10 so the gauge shows, and
        // leaves Button8 disabled.
        const int back = page == 3 ? 6 : 9, action = page == 3 ? 7 : 10, next = page == 3 ? 5 : 8;
        Button(back).setEnabled(false);
        if (page == 3) Button(action).setEnabled(false);
        if (page == 4) Button(action).hide();
        Button(next).setEnabled(step == Done);
    }

    // A key as the user types it: to the focused control, which hands on what it ignores.
    void Type(QWidget& window, Qt::Key key) {
        // With nothing focused the key goes to the window itself, as when the user types into an
        // unfocused window.
        QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
        QTest::keyClick(target, key);
    }

    std::vector<int> Clicked;
    std::vector<TMessageBoxRequest> Boxes;

private:
    TMessageBoxHook previousBoxHook_;
};

TEST_F(Keyboard, EnterPressesThePageActionAndEscapeAsksTheExitQuestion) {
    const struct {
        const char* what;
        int page;
        TStepState step;
        int focus; // a button given the focus first, 0 for the page's own, -1 for none
        Qt::Key key;
        std::vector<int> clicked;
        int pageAfter;
        bool exitQuestion;
    } cases[] = {
        {"welcome, Enter", 1, Fresh, 0, Qt::Key_Return, {2}, 2, false},
        {"welcome, Escape", 1, Fresh, 0, Qt::Key_Escape, {15}, 1, true},
        {"install folder, Enter in Edit1", 2, Fresh, 0, Qt::Key_Enter, {3}, 3, false},
        {"install folder, Escape in Edit1", 2, Fresh, 0, Qt::Key_Escape, {15}, 2, true},
        {"install folder, Enter on <- Back", 2, Fresh, 4, Qt::Key_Return, {4}, 1, false},
        {"unpack page, Enter starts the step", 3, Fresh, 0, Qt::Key_Return, {7}, 3, false},
        // While a step runs only "Exit Setup" is left, and the focus with it.
        {"unpack running, Enter on Exit Setup", 3, Running, 0, Qt::Key_Return, {15}, 3, true},
        {"unpack running, nothing focused, Enter", 3, Running, -1, Qt::Key_Return, {}, 3, false},
        {"unpack running, Escape", 3, Running, -1, Qt::Key_Escape, {15}, 3, true},
        {"unpacked, Enter", 3, Done, -1, Qt::Key_Return, {5}, 4, false},
        {"engine page, Enter starts the step", 4, Fresh, 0, Qt::Key_Return, {10}, 4, false},
        {"engine downloading, nothing focused, Enter",
         4,
         Running,
         -1,
         Qt::Key_Return,
         {},
         4,
         false},
        {"engine downloaded, Enter", 4, Done, -1, Qt::Key_Return, {8}, 5, false},
        {"settings, Enter in Edit2", 5, Fresh, 0, Qt::Key_Return, {11}, 6, false},
        {"shortcut, Escape on the radio", 6, Fresh, 0, Qt::Key_Escape, {15}, 6, true},
        {"shortcut, Enter on the radio starts the finish",
         6,
         Fresh,
         0,
         Qt::Key_Return,
         {13},
         6,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form per case keeps one case's page, step and focus from leaking into the next.
        Form = std::make_unique<TForm1>(TSetupSettings{"127.0.0.1:1", "pw", "key", {}});
        ShowForm();
        // The new form has new buttons, so the click recording is connected again.
        RecordClicks();
        MouseTo(c.page, c.step);
        ASSERT_EQ(Page(), c.page);
        if (c.focus > 0) Button(c.focus).setFocus();
        // Clearing the focus gives the "nothing focused" cases, where Enter must press nothing.
        if (c.focus < 0 && Form->focusWidget() != nullptr) Form->focusWidget()->clearFocus();
        Type(*Form, c.key);
        EXPECT_EQ(Clicked, c.clicked);
        EXPECT_EQ(Page(), c.pageAfter);
        // Form2 showing is how each case sees that Escape or Exit Setup asked the exit question.
        EXPECT_EQ(Form->Form2.isVisible(), c.exitQuestion);
        // A key never closes or hides the window.
        EXPECT_TRUE(Form->isVisible());
    }
}

TEST_F(Keyboard, TheExitQuestionDefaultsToNoAndTakesEnterAndEscape) {
    const struct {
        const char* what;
        bool focusYes;
        Qt::Key key;
        bool leaves;
    } cases[] = {
        {"Enter on the default", false, Qt::Key_Return, false},
        {"Escape", false, Qt::Key_Escape, false},
        {"Escape with Yes focused", true, Qt::Key_Escape, false},
        {"Enter on Yes", true, Qt::Key_Enter, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ExitCode is cleared so that a "Yes" in an earlier case does not pass a later one.
        ExitCode.reset();
        Form = std::make_unique<TForm1>(TSetupSettings{"127.0.0.1:1", "pw", "key", {}});
        ShowForm();
        Click(Form->Button2);
        const QMap<QString, QString> before = State();
        // The focus before Escape, which must come back once the question is answered "No".
        QWidget* focused = Form->focusWidget();
        Type(*Form, Qt::Key_Escape);
        ASSERT_TRUE(Form->Form2.isVisible());
        EXPECT_TRUE(Form->Form2.Button2.isDefault());
        EXPECT_FALSE(Form->Form2.Button1.isDefault());
        // "No" is both the default and focused, so an unchanged Enter stays.
        EXPECT_EQ(Form->Form2.focusWidget(), &Form->Form2.Button2);
        if (c.focusYes) Form->Form2.Button1.setFocus();
        Type(Form->Form2, c.key);
        if (c.leaves) {
            EXPECT_EQ(ExitCode, 0);
            // The process has been told to end, so the restored-state checks do not apply.
            continue;
        }
        EXPECT_FALSE(ExitCode.has_value());
        EXPECT_FALSE(Form->Form2.isVisible());
        EXPECT_EQ(State(), before);
        EXPECT_EQ(Form->focusWidget(), focused);
    }
}

TEST_F(Keyboard, EachPageShowsWithTheFocusOnItsFieldOrAction) {
    const struct {
        int page;
        TStepState step;
        const char* focus;
        const char* defaultButton;
    } cases[] = {
        {1, Fresh, "Button2", "Button2"}, {2, Fresh, "Edit1", "Button3"},
        {3, Fresh, "Button7", "Button7"}, {4, Fresh, "Button10", "Button10"},
        {5, Fresh, "Edit2", "Button11"},  {6, Fresh, "RadioButton1", "Button13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        Form = std::make_unique<TForm1>(TSetupSettings{"127.0.0.1:1", "pw", "key", {}});
        ShowForm();
        MouseTo(c.page, c.step);
        ASSERT_NE(Form->focusWidget(), nullptr);
        EXPECT_EQ(Form->focusWidget()->objectName(), c.focus);
        ASSERT_NE(Form->DefaultButton(), nullptr);
        // DefaultButton() must name the shown page's default, and the loop below checks that it is
        // the only default.
        EXPECT_EQ(Form->DefaultButton()->objectName(), c.defaultButton);
        // One default button drawn, on the page that shows.
        for (int number = 1; number <= 15; ++number)
            EXPECT_EQ(Button(number).isDefault(), Button(number).objectName() == c.defaultButton)
                << number;
    }
    // Back to page 6 with the other choice: the focus is on the checked radio.
    Form->RadioButton2.setChecked(true);
    // This Form is the page 6 one from the last case; Back lands on page 5 with Edit2 focused.
    Click(Form->Button14);
    EXPECT_EQ(Form->focusWidget(), &Form->Edit2);
    Click(Form->Button11);
    // The focus goes to the checked choice, not always to RadioButton1.
    EXPECT_EQ(Form->focusWidget(), &Form->RadioButton2);
}

TEST_F(Keyboard, ARefusedInstallFolderWarnsAndHandsTheFocusBackToEdit1) {
    MouseTo(2, Fresh);
    Form->Edit1.clear();
    // With an empty folder, Next is refused with one Ok-only warning, and the wizard stays on page
    // 2.
    Click(Form->Button3);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Boxes[0].Title, "Tarnwick Downloader Setup");
    EXPECT_EQ(Boxes[0].Buttons, QMessageBox::Ok);
    EXPECT_FALSE(Boxes[0].Text.isEmpty());
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(Form->focusWidget(), &Form->Edit1);
}

TEST_F(Keyboard, TheCloseBoxAsksTheExitQuestionWhereverTheWizardIs) {
    const struct {
        int page;
        TStepState step;
    } cases[] = {{1, Fresh}, {3, Running}, {6, Fresh}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        Form = std::make_unique<TForm1>(TSetupSettings{"127.0.0.1:1", "pw", "key", {}});
        ShowForm();
        MouseTo(c.page, c.step);
        const QMap<QString, QString> before = State();
        // close() returns false because the close is ignored and Form2 asks instead, on every page
        // and also while a step runs.
        EXPECT_FALSE(Form->close());
        EXPECT_TRUE(Form->isVisible());
        EXPECT_TRUE(Form->Form2.isVisible());
        EXPECT_FALSE(Form->isEnabled());
        // Closing again while the question shows changes nothing.
        EXPECT_FALSE(Form->close());
        Click(Form->Form2.Button2);
        EXPECT_EQ(State(), before);
        EXPECT_FALSE(ExitCode.has_value());
    }
}

// The whole install typed with Enter against a local server.
class KeyboardInstall : public Keyboard {
protected:
    // The payload is built once for the suite and shared by every test through the static member.
    static void SetUpTestSuite() { payload_ = std::make_unique<setup_payload::TPayload>(); }
    static void TearDownTestSuite() { payload_.reset(); }

    KeyboardInstall() {
        using namespace setup_payload;
        Server.Serve(kArchivePath, TServedFile::Whole(payload_->Archive));
        Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->ArchiveSignature));
        Server.Serve(kEnginePath, TServedFile::Whole(payload_->Engine));
        Server.Serve(kSignaturePath, TServedFile::Whole(payload_->Signature));
        Form = std::make_unique<TForm1>(
            TSetupSettings{Server.Server(), kPassword, payload_->PublicKey, {}});
        // The install folder is set before showing, so the keyboard run needs no typing.
        Form->Edit1.setText(QString::fromStdString(install_.string()));
        auto progress = Form->PXHTTP1.OnPacketRecvd;
        // The existing packet handler is wrapped. It is called first, then OnChunk at most once,
        // because std::exchange clears it, and then Server.Release() is called on every packet.
        Form->PXHTTP1.OnPacketRecvd = [this, progress](VOzararivu* sender) {
            progress(sender);
            if (auto chunk = std::exchange(OnChunk, nullptr)) chunk();
            Server.Release();
        };
        ShowForm();
        RecordClicks();
    }

    // Enter on the page that shows; the focus it leaves.
    QString Enter() {
        Type(*Form, Qt::Key_Return);
        // Gives an empty name when nothing is focused, so a lost focus fails the comparison.
        return Form->focusWidget() != nullptr ? Form->focusWidget()->objectName() : QString();
    }

    static inline std::unique_ptr<setup_payload::TPayload> payload_;
    TQtEventBridge bridge_;
    TDownloadServer Server;
    const std::filesystem::path install_ = home_ / "Tarnwick Downloader";
    std::function<void()> OnChunk;
};

TEST_F(KeyboardInstall, EnterOnEveryPageInstallsWithTheFocusOnEachNextAction) {
    EXPECT_EQ(Enter(), "Edit1");
    EXPECT_EQ(Enter(), "Button7");
    // The unpack step completes: "Next ->" takes the focus.
    EXPECT_EQ(Enter(), "Button5");
    EXPECT_TRUE(std::filesystem::exists(install_ / "readme.txt"));
    EXPECT_EQ(Enter(), "Button10");
    EXPECT_EQ(Enter(), "Button8");
    EXPECT_EQ(Enter(), "Edit2");
    EXPECT_EQ(Enter(), "RadioButton1");
    Enter();
    // There is exactly one click per Enter, in page order. 13 is the finish, and no other button
    // was pressed on the way.
    EXPECT_EQ(Clicked, (std::vector<int>{2, 3, 7, 5, 10, 8, 11, 13}));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(ExitCode, 0);
    // After finishing, the close below is allowed instead of asking the exit question.
    ASSERT_TRUE(Form->Finished());
    // Once installed, closing the window simply closes it.
    EXPECT_TRUE(Form->close());
    // The engine started in the install folder.
    ASSERT_TRUE(WaitForFile(home_ / "engine"));
    // Only the first install_.string().size() characters of the file the engine wrote are compared
    // with the install path.
    EXPECT_EQ(setup_payload::ReadFile(home_ / "engine").substr(0, install_.string().size()),
              install_.string());
}

TEST_F(KeyboardInstall, ClosingDuringATransferAsksTheExitQuestionAndNoLetsItGoOn) {
    using namespace setup_payload;
    const std::string& archive = payload_->Archive;
    // The archive is served in two pieces split at byte 1000, so a packet arrives while the
    // transfer still has bytes to go.
    Server.Serve(kArchivePath, {"200 OK", true, {archive.substr(0, 1000), archive.substr(1000)}});
    bool asked = false;
    // This runs inside the packet handler during the Button7 click. The question is answered "No"
    // with Escape in the middle of the transfer.
    OnChunk = [&] {
        const QMap<QString, QString> before = State();
        EXPECT_FALSE(Form->close());
        EXPECT_TRUE(Form->isVisible());
        asked = Form->Form2.isVisible();
        Type(Form->Form2, Qt::Key_Escape);
        EXPECT_FALSE(Form->Form2.isVisible());
        EXPECT_EQ(State(), before);
        EXPECT_FALSE(ExitCode.has_value());
    };
    Click(Form->Button2);
    Click(Form->Button3);
    Click(Form->Button7);
    // This shows that the question did appear, not only that the checks inside OnChunk passed.
    EXPECT_TRUE(asked);
    // The transfer went on to its end and the files were unpacked.
    EXPECT_TRUE(Boxes.empty());
    EXPECT_FALSE(ExitCode.has_value());
    EXPECT_TRUE(Form->Button5.isEnabled());
    EXPECT_EQ(Form->focusWidget(), &Form->Button5);
    EXPECT_TRUE(std::filesystem::exists(install_ / "readme.txt"));
}

} // namespace
