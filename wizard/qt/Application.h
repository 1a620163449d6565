#pragma once
// The application object's share of the wizard: its title, its look, the default error report
// for exceptions that leave a handler, and plain message boxes.
#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "wizard/WizardFlow.h" // ErrorReportText, shared with the Win32 window

class QFontMetrics;
class QLabel;
class QWidget;

// Sets the title and the look every window of the wizard shares. Call once, after the
// QApplication exists.
void InitApplication();

// The widest a label's text may be drawn when its lines are lineHeight pixels high.
using TLabelRoom = std::function<int(const QLabel& label, int lineHeight)>;

// Makes window's font a pixel smaller at a time until every text label (a label with text)
// fits its room on one line, and sizes the labels to their texts: the system font is wider
// than the one the window's layout was drawn for.
void FitLabels(QWidget& window, const TLabelRoom& room);

// The width a line of text takes when drawn with metrics: its advance, or further where the
// last glyph reaches past it, and where the first reaches left of the line's start.
int TextWidth(const QFontMetrics& metrics, const QString& text);

// The title: the task-bar text and the caption of every message box.
QString ApplicationTitle();

// The default error report: a modal message box with the title, an error icon and OK.
void ShowException(const std::exception& error);

// A modal message box with the title as caption; returns the button chosen (Escape or a
// closed box gives the escape button Qt picks).
QMessageBox::StandardButton AskMessageBox(QMessageBox::Icon icon, const std::string& text,
                                          QMessageBox::StandardButtons buttons);

// A failed working step: a modal warning box with the message and the buttons "Try again"
// and "Exit Setup" (also Escape). "Try again" is the default button unless exitByDefault. True
// for "Try again". Under the message box hook the buttons arrive as Retry and Abort.
bool AskTryAgain(const std::string& text, bool exitByDefault);

// A modal one-line text input; the typed text, or nothing when cancelled. secret masks the
// typing.
std::optional<QString> AskText(const QString& caption, const QString& prompt, bool secret);

// Tests answer the modal boxes through hooks instead of windows, so that a box shown in the
// middle of a transfer cannot hold them up. An empty hook restores the windows; each setter
// returns the hook it replaces.
struct TMessageBoxRequest {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Title;
    QString Text;
    QMessageBox::StandardButtons Buttons;
    // The button Enter presses; NoButton when the box leaves it to Qt.
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
};
using TMessageBoxHook = std::function<QMessageBox::StandardButton(const TMessageBoxRequest&)>;
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

struct TInputBoxRequest {
    QString Caption;
    QString Prompt;
    bool Secret = false;
};
using TInputBoxHook = std::function<std::optional<QString>(const TInputBoxRequest&)>;
TInputBoxHook SetInputBoxHook(TInputBoxHook hook);

// Runs a handler; an exception that leaves it goes to the default error report.
template <class Handler> void RunHandler(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}
