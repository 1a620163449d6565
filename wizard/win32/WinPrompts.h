#pragma once
// The archive engine's built-in questions as the wizard's modal boxes on Windows: its message
// boxes with the engine's buttons, and the password input box.
#include "archive/QRPrompts.h"

namespace win32face {

class TWinPrompts : public TQRPrompts {
public:
    // Installs itself as the engine's front end; the destructor removes it.
    TWinPrompts();
    ~TWinPrompts() override;
    TWinPrompts(const TWinPrompts&) = delete;
    TWinPrompts& operator=(const TWinPrompts&) = delete;

    TQRButton MessageBox(const std::string& text, unsigned buttons) override;
    // Passwords only: masked, starting empty, handed back as the cipher's Windows-1252 bytes.
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;
};

} // namespace win32face
