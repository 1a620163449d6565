#pragma once
// The archive engine's built-in questions as the wizard's modal boxes: message boxes with the
// application title and the engine's buttons, and the password input box.
#include "archive/QRPrompts.h"

class TQtPrompts : public TQRPrompts {
public:
    // Installs itself as the engine's front end; the destructor restores the previous one's
    // absence.
    TQtPrompts();
    ~TQtPrompts() override;
    TQtPrompts(const TQtPrompts&) = delete;
    TQtPrompts& operator=(const TQtPrompts&) = delete;

    TQRButton MessageBox(const std::string& text, unsigned buttons) override;
    // The engine asks for nothing but passwords: the typing is masked, the box starts empty
    // rather than showing the password that failed, and the answer is handed back as the
    // Windows-1252 bytes the cipher takes.
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
};
