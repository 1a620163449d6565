// The archive engine's questions as the wizard's boxes: the buttons offered, the answers
// handed back, and a box closed without an answer.
#include <gtest/gtest.h>

#include "archive/QRPrompts.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtPrompts.h"

namespace {

// The hook stores the last box and answers it with Answer; the previous hook is put back in the
// destructor.
class Prompts : public ::testing::Test {
protected:
    Prompts() {
        previous_ = SetMessageBoxHook([this](const TMessageBoxRequest& box) {
            Seen = box;
            return Answer;
        });
    }
    ~Prompts() override { SetMessageBoxHook(previous_); }

    TQtPrompts prompts_;
    TMessageBoxRequest Seen;
    // NoButton stands for a box closed without choosing a button.
    QMessageBox::StandardButton Answer = QMessageBox::NoButton;

private:
    TMessageBoxHook previous_;
};

// Each case asks with the engine's flags and checks the Qt buttons shown and the flag returned. A
// closed box returns the most cautious offered answer: Abort among Abort, Retry and Ignore; No
// among the overwrite choices; Cancel beside Ok.
TEST_F(Prompts, EngineQuestionsShowTheirButtonsAndReturnTheOneChosen) {
    const unsigned overwrite = qbYes | qbNo | qbNoToAll | qbYesToAll;
    const struct {
        const char* what;
        unsigned buttons;
        QMessageBox::StandardButtons shown;
        QMessageBox::StandardButton clicked;
        TQRButton answer;
    } cases[] = {
        {"failure, retry", qbAbort | qbRetry | qbIgnore,
         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Retry,
         qbRetry},
        {"failure, ignore", qbAbort | qbIgnore, QMessageBox::Abort | QMessageBox::Ignore,
         QMessageBox::Ignore, qbIgnore},
        {"overwrite, yes to all", overwrite,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll,
         QMessageBox::YesToAll, qbYesToAll},
        {"volume, ok", qbOk | qbCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
         qbOk},
        // Closed without a button: the most cautious answer offered.
        {"failure, closed", qbAbort | qbRetry | qbIgnore,
         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::NoButton,
         qbAbort},
        {"overwrite, closed", overwrite,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll,
         QMessageBox::NoButton, qbNo},
        {"volume, closed", qbOk | qbCancel, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::NoButton, qbCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer = c.clicked;
        // Seen is read below, so the call must have gone through the hook for these checks to
        // hold.
        EXPECT_EQ(QRMessageBox("Question text", c.buttons), c.answer);
        EXPECT_EQ(Seen.Buttons, c.shown);
        EXPECT_EQ(Seen.Title, "Tarnwick Downloader Setup");
        EXPECT_EQ(Seen.Text, "Question text");
        EXPECT_EQ(Seen.Icon, QMessageBox::Question);
    }
}

} // namespace
