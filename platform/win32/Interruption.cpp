#include "platform/Interruption.h"

#include <atomic>
#include <cstdlib>

#include "platform/EventLayer.h"
#include "platform/TempFileRegistry.h"
#include "platform/win32/ConsoleControl.h"

namespace {

constexpr unsigned kInterruptMessage = WM_USER + 1;

// The control handler runs on a thread the system makes and knows no object: the one watch's
// state is reached through these.
std::atomic<int> controlEvent{0};
std::atomic<HWND> target{0};

void OnControl(win32::TConsoleEvent event) {
    int none = 0;
    if (!controlEvent.compare_exchange_strong(none, event)) {
        // Asked twice: the user does not want to wait for the clean-up.
        RemoveRegisteredTempFiles();
        std::_Exit(128 + 2);
    }
    PostMessage(target.load(), kInterruptMessage, 0, 0);
}

} // namespace

struct TInterruptWatch::TState {
    std::function<void()> OnInterrupt;
    TMessageTarget Target{[this](unsigned msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg == kInterruptMessage && OnInterrupt) OnInterrupt();
        return 0;
    }};
};

TInterruptWatch::TInterruptWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<TState>()) {
    state_->OnInterrupt = std::move(onInterrupt);
    controlEvent = 0;
    target = state_->Target.Handle();
    win32::HandleConsoleEvents(OnControl);
}

TInterruptWatch::~TInterruptWatch() {
    win32::HandleConsoleEvents(nullptr);
    target = 0;
}

bool TInterruptWatch::Interrupted() const {
    return controlEvent.load() != 0;
}

std::string TInterruptWatch::What() const {
    switch (controlEvent.load()) {
    case 0:
        return {};
    case win32::ceCtrlC:
        return "Ctrl+C";
    case win32::ceCtrlBreak:
        return "Ctrl+Break";
    default:
        return "the console closing";
    }
}

int TInterruptWatch::ExitStatus() const {
    // As the C runtime ends a process on SIGINT.
    return 128 + 2;
}
