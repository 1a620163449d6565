/*
 * Puts the archive engine's questions into the wizard's modal boxes. Constructing it registers it
 * with the engine through SetQRPrompts, and destroying it unregisters it. MessageBox turns the
 * engine's button flags into Qt buttons, shows the box, and turns the chosen button back into a
 * flag. InputBox asks for masked text and converts what was typed.
 */
#include "wizard/qt/QtPrompts.h"

#include "platform/TextCodec.h"
#include "wizard/qt/Application.h"

namespace {

struct TButtonPair {
    TQRButton engine;
    QMessageBox::StandardButton qt;
};

// Both directions of the translation walk this table. An engine flag that is not listed here is
// never shown and can never be the answer.
constexpr TButtonPair kButtons[] = {
    {qbOk, QMessageBox::Ok},
    {qbCancel, QMessageBox::Cancel},
    {qbYes, QMessageBox::Yes},
    {qbNo, QMessageBox::No},
    {qbYesToAll, QMessageBox::YesToAll},
    {qbNoToAll, QMessageBox::NoToAll},
    {qbAbort, QMessageBox::Abort},
    {qbRetry, QMessageBox::Retry},
    {qbIgnore, QMessageBox::Ignore},
};

} // namespace

TQtPrompts::TQtPrompts() {
    SetQRPrompts(this);
}

TQtPrompts::~TQtPrompts() {
    SetQRPrompts(nullptr);
}

TQRButton TQtPrompts::MessageBox(const std::string& text, unsigned buttons) {
    QMessageBox::StandardButtons shown;
    for (const TButtonPair& b : kButtons)
        if (buttons & b.engine) shown |= b.qt;
    const QMessageBox::StandardButton answer = AskMessageBox(QMessageBox::Question, text, shown);
    // An answer only counts if the engine offered it. For example, if a hook returns Yes for
    // qbOk|qbCancel, nothing matches, and the cautious fallback below returns qbCancel.
    for (const TButtonPair& b : kButtons)
        if (b.qt == answer && (buttons & b.engine)) return b.engine;
    // A box closed without a button: the most cautious answer it offers.
    for (TQRButton b : {qbCancel, qbAbort, qbNo})
        if (buttons & b) return b;
    // Reached only when the box offers none of Cancel, Abort or No.
    return DefaultMessageBoxAnswer(buttons);
}

bool TQtPrompts::InputBox(const std::string& caption, const std::string& prompt,
                          std::string& value) {
    const std::optional<QString> typed =
        AskText(QString::fromStdString(caption), QString::fromStdString(prompt), true);
    // On cancel, value is left as the caller passed it.
    if (!typed) return false;
    value = PasswordToCipherBytes(typed->toStdString());
    return true;
}
