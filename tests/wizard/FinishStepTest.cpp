/*
 * Drives the wizard's last page through a click on its Next button and checks what that click
 * leaves behind: settings2.dat in the install folder with one CRLF-ended line per text field, an
 * autostart or desktop shortcut chosen by the radio buttons, and the engine started in the install
 * folder. The fixture puts a recording program at downloader.exe, and Finish waits for the record
 * it writes under the home folder before a test reads it. A failed settings write is followed
 * through the message box hook, and the period rule of ErrorReportText is checked on its own.
 */
#include <QTest>

#include "WizardFixture.h"
#include "wizard/qt/Application.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;

// The last page, with an install folder holding a test engine that records how it was
// started.
class FinishStep : public WizardFixture {
protected:
    FinishStep() : install_(home_ / "Tarnwick Online" / "Tarnwick Downloader") {
        fs::create_directories(install_);
        WriteRecordingProgram(install_ / "downloader.exe", "engine");
        Form->Edit1.setText(QString::fromStdString(install_.string()));
        Form->show();
        // Showing the last page straight away lets Button13 act without walking through the
        // earlier pages.
        Form->GroupBox1.hide();
        Form->GroupBox6.show();
    }

    // Clicks "Next ->"; once the engine has been started, waits until it has recorded how.
    void Finish() {
        QTest::mouseClick(&Form->Button13, Qt::LeftButton);
        // Cleared first, so a run that starts no engine leaves it empty rather than holding an
        // earlier record.
        EngineRecord.clear();
        // No record can appear when the step failed or the engine was removed, so there is nothing
        // to wait for.
        if (ExitCode != 0 || !fs::exists(install_ / "downloader.exe")) return;
        const fs::path record = home_ / "engine";
        WaitForFile(record);
        EngineRecord = ReadFile(record);
        // Removed so that a second Finish in the same test waits for a fresh record.
        fs::remove(record);
    }

    fs::path Startup() const { return home_ / ".config/autostart/Tarnwick Downloader XP.desktop"; }
    fs::path Desktop() const { return home_ / "Desktop/Tarnwick Downloader XP.desktop"; }

    fs::path install_;
    // The engine's working folder and argument count, one per line.
    std::string EngineRecord;
};

TEST_F(FinishStep, WritesTheSettingsFileWithTheDefaultTexts) {
    // A longer file already in place must be replaced whole: none of its 500 x's may survive after
    // the two lines.
    std::ofstream(install_ / "settings2.dat") << std::string(500, 'x');
    Finish();
    EXPECT_EQ(ReadFile(install_ / "settings2.dat"),
              "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker\r\n"
              "C:\\Program Files\\Marshkin\\Tarnwick\r\n");
    EXPECT_EQ(ExitCode, 0);
}

TEST_F(FinishStep, EmptyFieldsGiveTwoEmptyLines) {
    Form->Edit2.clear();
    Form->Edit3.clear();
    Finish();
    EXPECT_EQ(ReadFile(install_ / "settings2.dat"), "\r\n\r\n");
}

TEST_F(FinishStep, TextsAreWrittenAsUtf8BytesUnchanged) {
    Form->Edit2.setText(QString::fromUtf8("/home/jörg/Match \"Maker\""));
    Form->Edit3.setText(QString::fromUtf8("Ω"));
    Finish();
    EXPECT_EQ(ReadFile(install_ / "settings2.dat"), "/home/jörg/Match \"Maker\"\r\nΩ\r\n");
}

TEST_F(FinishStep, ShortcutGoesToExactlyOneFolderChosenByTheRadioButtons) {
    const struct {
        bool dialUp;
        bool inStartup;
        bool onDesktop;
    } cases[] = {{false, true, false}, {true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialUp ? "Dial-Up Mode" : "Broadband Mode");
        fs::remove_all(home_ / ".config");
        fs::remove_all(home_ / "Desktop");
        // Finish disables both buttons, so they are enabled again for the next pass.
        Form->Button13.setEnabled(true);
        Form->Button14.setEnabled(true);
        (c.dialUp ? Form->RadioButton2 : Form->RadioButton1).setChecked(true);
        Finish();
        EXPECT_EQ(fs::exists(Startup()), c.inStartup);
        EXPECT_EQ(fs::exists(Desktop()), c.onDesktop);
    }
}

TEST_F(FinishStep, ShortcutStartsTheEngineInTheInstallFolder) {
    Finish();
    const std::string folder = install_.string();
    EXPECT_EQ(ReadFile(Startup()), "[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Tarnwick Downloader XP\n"
                                   "Exec=\"" +
                                       folder +
                                       "/downloader.exe\"\n"
                                       "Path=" +
                                       folder + "/\n");
}

TEST_F(FinishStep, StartsTheEngineDetachedWithoutArgumentsThenEnds) {
    Finish();
    EXPECT_FALSE(Form->Button13.isEnabled());
    EXPECT_FALSE(Form->Button14.isEnabled());
    // The working folder, then 0: the engine got no arguments.
    EXPECT_EQ(EngineRecord, install_.string() + "\n0\n");
    EXPECT_EQ(ExitCode, 0);
}

TEST_F(FinishStep, MissingEngineFailsSilentlyAndTheSetupStillEnds) {
    fs::remove(install_ / "downloader.exe");
    Finish();
    EXPECT_TRUE(fs::exists(Startup()));
    EXPECT_EQ(ExitCode, 0);
}

TEST_F(FinishStep, SettingsFileThatCannotBeWrittenIsAFailedStep) {
    const fs::path missing = home_ / "no such folder";
    Form->Edit1.setText(QString::fromStdString(missing.string()));
    std::vector<TMessageBoxRequest> boxes;
    // The first box is answered Abort, so any second box would get Retry; the assertion below
    // checks that Abort ended the step after one box.
    const TMessageBoxHook previous = SetMessageBoxHook([&](const TMessageBoxRequest& box) {
        boxes.push_back(box);
        // "Try again" once the folder is there mends it; "Exit Setup" when it is not.
        return boxes.size() == 1 ? QMessageBox::Abort : QMessageBox::Retry;
    });
    Finish();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Tarnwick Downloader Setup");
    EXPECT_TRUE(boxes[0].Text.startsWith(QString::fromStdString(
        "Cannot write " + (missing / "settings2.dat").string() + ": no such file or directory.")))
        << boxes[0].Text.toStdString();
    EXPECT_EQ(boxes[0].Buttons, QMessageBox::Retry | QMessageBox::Abort);
    // The page stays, with both of its buttons disabled; no shortcut, no launch; status 1.
    EXPECT_TRUE(Form->GroupBox6.isVisible());
    EXPECT_FALSE(Form->Button13.isEnabled());
    EXPECT_FALSE(Form->Button14.isEnabled());
    EXPECT_FALSE(fs::exists(Startup()));
    EXPECT_FALSE(fs::exists(home_ / "engine"));
    EXPECT_EQ(ExitCode, 1);
    EXPECT_FALSE(Form->Finished());
    // Restores the hook for the tests that follow.
    SetMessageBoxHook(previous);
}

// The period goes on when the last character sorts after '.': 'd', '8', '/' and é do, while '.',
// '!' and ')' do not, and an empty message stays empty.
TEST(ErrorReport, AppendsAPeriodWhenTheLastCharacterSortsAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"File not found", "File not found."},
        {"I/O error 28", "I/O error 28."},
        {"Invalid archive file.", "Invalid archive file."},
        {"Done!", "Done!"},
        {"(see above)", "(see above)"},
        {"Path /", "Path /."},
        {"ends with é", "ends with é."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorReportText(c.message), c.shown) << c.message;
}

} // namespace
