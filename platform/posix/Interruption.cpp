#include "platform/Interruption.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>

#include "platform/EventLayer.h"
#include "platform/TempFileRegistry.h"

namespace {

// The message the watcher posts to the watch's own target.
constexpr unsigned kInterruptMessage = WM_USER + 1;

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

} // namespace

// The signals are blocked on the user-interface thread (and the threads it starts later) and
// taken by sigwait on a thread of the watch's own, which may post messages, unlike a handler.
struct TInterruptWatch::TState {
    std::function<void()> OnInterrupt;
    std::atomic<int> Signal{0};
    std::atomic<bool> Stopping{false};
    sigset_t Saved{};
    TMessageTarget Target{[this](unsigned msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg == kInterruptMessage && OnInterrupt) OnInterrupt();
        return 0;
    }};
    std::thread Watcher;

    void Watch() {
        const sigset_t set = InterruptSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (Stopping.load()) return;
            int none = 0;
            if (!Signal.compare_exchange_strong(none, signal)) {
                // Asked twice: the user does not want to wait for the clean-up.
                RemoveRegisteredTempFiles();
                std::_Exit(128 + signal);
            }
            PostMessage(Target.Handle(), kInterruptMessage, 0, 0);
        }
    }
};

TInterruptWatch::TInterruptWatch(std::function<void()> onInterrupt)
    : state_(std::make_unique<TState>()) {
    state_->OnInterrupt = std::move(onInterrupt);
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, &state_->Saved);
    state_->Watcher = std::thread([state = state_.get()] { state->Watch(); });
}

TInterruptWatch::~TInterruptWatch() {
    state_->Stopping = true;
    pthread_kill(state_->Watcher.native_handle(), SIGHUP);
    state_->Watcher.join();
    pthread_sigmask(SIG_SETMASK, &state_->Saved, nullptr);
}

bool TInterruptWatch::Interrupted() const {
    return state_->Signal.load() != 0;
}

std::string TInterruptWatch::What() const {
    switch (state_->Signal.load()) {
    case 0:
        return {};
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(state_->Signal.load());
    }
}

int TInterruptWatch::ExitStatus() const {
    return 128 + state_->Signal.load();
}
