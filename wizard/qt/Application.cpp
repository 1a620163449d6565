/*
 * Sets the application's name and dialog font, shrinks a window's labels until each fits its room,
 * and shows the program's message, text-input and try-again boxes. The three boxes share two
 * process-wide hooks: while a hook is set, AskMessageBox, AskTryAgain and AskText hand their
 * request to it and return its answer instead of showing a dialog. ShowException reaches the user
 * through AskMessageBox.
 */
#include "wizard/qt/Application.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "wizard/WizardConst.h"

void InitApplication() {
    QApplication::setApplicationName(QString::fromUtf8(WizardText::ApplicationTitle));
    // A small sans-serif: the pages' texts were laid out for an 8-point dialog font.
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

namespace {

// How far the first glyph of text reaches left of where the line starts.
int Overhang(const QFontMetrics& metrics, const QString& text) {
    // A glyph drawn left of the origin gives a negative left edge: a left of -2 makes an overhang
    // of 2; otherwise it is 0.
    return std::max(0, -metrics.boundingRect(text).left());
}

} // namespace

int TextWidth(const QFontMetrics& metrics, const QString& text) {
    // The larger of the advance and the ink's right edge, so a last glyph that reaches past its
    // advance is not cut off.
    return Overhang(metrics, text) +
           std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

void FitLabels(QWidget& window, const TLabelRoom& room) {
    QList<QLabel*> labels = window.findChildren<QLabel*>();
    // An empty label holds no text, so it must not limit the font size.
    labels.removeIf([](const QLabel* label) { return label->text().isEmpty(); });
    const auto fits = [&](const QFont& font) {
        const QFontMetrics metrics(font);
        return std::all_of(labels.begin(), labels.end(), [&](const QLabel* label) {
            return TextWidth(metrics, label->text()) <= room(*label, metrics.height());
        });
    };
    // Whole pixels, as the Windows face does: narrowing the characters instead blurs them.
    QFont font = window.font();
    const int height = QFontInfo(font).pixelSize();
    // Setting the size in pixels makes the loop below step one whole pixel at a time.
    font.setPixelSize(height);
    // Stops at the first size at which every label fits. For 11 px it tries 10 down to 5; if none
    // fits, the font stays at 5 px, half the start.
    for (int smaller = height - 1; smaller >= height / 2 && !fits(font); --smaller)
        font.setPixelSize(smaller);
    window.setFont(font);
    const QFontMetrics metrics(font);
    for (QLabel* label : labels) {
        // A first glyph that reaches left ("T", "Y") is drawn whole inside the label.
        label->setContentsMargins(Overhang(metrics, label->text()), 0, 0, 0);
        label->resize(TextWidth(metrics, label->text()), metrics.height());
    }
}

QString ApplicationTitle() {
    return QApplication::applicationName();
}

namespace {

TMessageBoxHook& MessageBoxHook() {
    // One hook per process, created empty on first use.
    static TMessageBoxHook hook;
    return hook;
}

TInputBoxHook& InputBoxHook() {
    static TInputBoxHook hook;
    return hook;
}

} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    // Returns the hook it replaces, so a caller can put it back.
    return std::exchange(MessageBoxHook(), std::move(hook));
}

TInputBoxHook SetInputBoxHook(TInputBoxHook hook) {
    return std::exchange(InputBoxHook(), std::move(hook));
}

QMessageBox::StandardButton AskMessageBox(QMessageBox::Icon icon, const std::string& text,
                                          QMessageBox::StandardButtons buttons) {
    const QString shown = QString::fromStdString(text);
    if (MessageBoxHook()) return MessageBoxHook()({icon, ApplicationTitle(), shown, buttons});
    QMessageBox box(icon, ApplicationTitle(), shown, buttons, QApplication::activeWindow());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> AskText(const QString& caption, const QString& prompt, bool secret) {
    if (InputBoxHook()) return InputBoxHook()({caption, prompt, secret});
    QInputDialog box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    // Cancel or a closed box gives nullopt, which tells it apart from an empty answer.
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return box.textValue();
}

void ShowException(const std::exception& error) {
    AskMessageBox(QMessageBox::Critical, ErrorReportText(error.what()), QMessageBox::Ok);
}

bool AskTryAgain(const std::string& text, bool exitByDefault) {
    const QString shown = QString::fromStdString(text);
    const QMessageBox::StandardButton defaultButton =
        exitByDefault ? QMessageBox::Abort : QMessageBox::Retry;
    if (MessageBoxHook()) {
        // Unlike AskMessageBox, the hook also receives the default button.
        return MessageBoxHook()({QMessageBox::Warning, ApplicationTitle(), shown,
                                 QMessageBox::Retry | QMessageBox::Abort, defaultButton}) ==
               QMessageBox::Retry;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), shown,
                    QMessageBox::Retry | QMessageBox::Abort, QApplication::activeWindow());
    box.button(QMessageBox::Retry)->setText(QString::fromUtf8(WizardText::TryAgain));
    box.button(QMessageBox::Abort)->setText(QString::fromUtf8(WizardText::ExitSetup));
    box.setDefaultButton(defaultButton);
    // Escape means "Exit Setup" whichever button is the default.
    box.setEscapeButton(QMessageBox::Abort);
    return box.exec() == QMessageBox::Retry;
}
