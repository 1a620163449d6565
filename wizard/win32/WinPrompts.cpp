/*
 * Bridges the archive engine's prompts to the wizard's modal dialogs. The constructor registers
 * the object through SetQRPrompts and the destructor clears that registration.
 */
#include "wizard/win32/WinPrompts.h"

#include <optional>

#include "platform/TextCodec.h"
#include "wizard/win32/WinDialogs.h"

namespace win32face {

TWinPrompts::TWinPrompts() {
    SetQRPrompts(this);
}

TWinPrompts::~TWinPrompts() {
    SetQRPrompts(nullptr);
}

TQRButton TWinPrompts::MessageBox(const std::string& text, unsigned buttons) {
    // A nonzero value from AskButtons is taken as the button pressed.
    if (const unsigned chosen = AskButtons(text, buttons)) return static_cast<TQRButton>(chosen);
    // A box closed without a button: the most cautious answer it offers.
    for (TQRButton b : {qbCancel, qbAbort, qbNo})
        if (buttons & b) return b;
    // When none of those buttons is offered, the engine's default answer is returned.
    return DefaultMessageBoxAnswer(buttons);
}

bool TWinPrompts::InputBox(const std::string& caption, const std::string& prompt,
                           std::string& value) {
    const std::optional<std::string> typed = AskText(caption, prompt, true);
    // A cancelled box returns false and leaves value unchanged.
    if (!typed) return false;
    // The typed text is converted to the cipher's bytes before being handed back.
    value = PasswordToCipherBytes(*typed);
    return true;
}

} // namespace win32face
