/*
 * Sends the engine's message and input boxes to one front end whose pointer is read atomically at
 * each call; with none installed, DefaultMessageBoxAnswer answers, or the input is cancelled.
 */
#include "archive/QRPrompts.h"

#include <atomic>

namespace {
std::atomic<TQRPrompts*> gPrompts{nullptr};
}

TQRButton DefaultMessageBoxAnswer(unsigned buttons) {
    // The order sets the priority, so Ok|Cancel answers Cancel; a mask with none of these four,
    // zero included, also gets Cancel.
    for (TQRButton b : {qbIgnore, qbNo, qbCancel, qbOk})
        if (buttons & b) return b;
    return qbCancel;
}

void SetQRPrompts(TQRPrompts* prompts) {
    gPrompts.store(prompts);
}

TQRButton QRMessageBox(const std::string& text, unsigned buttons) {
    if (TQRPrompts* p = gPrompts.load()) return p->MessageBox(text, buttons);
    return DefaultMessageBoxAnswer(buttons);
}

bool QRInputBox(const std::string& caption, const std::string& prompt, std::string& value) {
    if (TQRPrompts* p = gPrompts.load()) return p->InputBox(caption, prompt, value);
    return false;
}
