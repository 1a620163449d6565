#pragma once
// The questions the archive engine puts to the user when an interactive event has no handler:
// a message box with a set of buttons and a text-input box. The engine never shows a window
// itself; a front end (the wizard) installs a TQRPrompts that does. Without one, the answers
// are non-interactive and nothing is printed:
//   - a message box answers Ignore when Ignore is offered (a failing entry is passed over and
//     the run goes on), otherwise No when No is offered (an existing file is not overwritten),
//     otherwise Cancel (no disk can be inserted), otherwise Ok when that is the only button;
//   - the text-input box answers Cancel (a password-protected entry is skipped).
#include <string>

enum TQRButton : unsigned {
    qbOk = 0x001,
    qbCancel = 0x002,
    qbYes = 0x004,
    qbNo = 0x008,
    qbYesToAll = 0x010,
    qbNoToAll = 0x020,
    qbAbort = 0x040,
    qbRetry = 0x080,
    qbIgnore = 0x100,
};

class TQRPrompts {
public:
    virtual ~TQRPrompts() = default;
    // Shows text with the buttons (a TQRButton mask) and returns the one chosen.
    virtual TQRButton MessageBox(const std::string& text, unsigned buttons) = 0;
    // Asks for a line of text; true with Value set when confirmed, false when cancelled.
    virtual bool InputBox(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;
};

// The answer given when no front end is installed (see above).
TQRButton DefaultMessageBoxAnswer(unsigned buttons);

// The front end in use; nullptr restores the non-interactive answers. Not owned.
void SetQRPrompts(TQRPrompts* prompts);

// Ask through the installed front end, or answer non-interactively.
TQRButton QRMessageBox(const std::string& text, unsigned buttons);
bool QRInputBox(const std::string& caption, const std::string& prompt, std::string& value);
