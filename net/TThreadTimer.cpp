/*
 * Runs onTimer_ from a system timer on a private message target. Every setter re-arms through
 * UpdateTimer, which kills the timer and sets it again only when the interval is nonzero, the
 * timer is enabled and a handler is assigned.
 */
#include "net/TThreadTimer.h"

#include "net/PXConst.h"
#include "platform/Exception.h"

namespace {

// The one timer of the component's own message target.
constexpr uintptr_t TimerId = 1;

} // namespace

TThreadTimer::TThreadTimer()
    : window_(
          std::make_unique<TMessageTarget>([this](unsigned msg, uintptr_t wParam, intptr_t lParam) {
              return WndProc(msg, wParam, lParam);
          })) {}

TThreadTimer::~TThreadTimer() {
    enabled_ = false;
    KillTimer(window_->Handle(), TimerId);
}

void TThreadTimer::SetEnabled(bool value) {
    // An unchanged value returns early, so the running period is not restarted by a needless kill
    // and set.
    if (value == enabled_) return;
    enabled_ = value;
    UpdateTimer();
}

void TThreadTimer::SetInterval(uint32_t value) {
    if (value == interval_) return;
    interval_ = value;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent value) {
    onTimer_ = std::move(value);
    UpdateTimer();
}

void TThreadTimer::UpdateTimer() {
    KillTimer(window_->Handle(), TimerId);
    if (interval_ != 0 && enabled_ && onTimer_) {
        // A refused SetTimer raises, leaving the timer killed while enabled_ already reads true.
        if (!SetTimer(window_->Handle(), TimerId, interval_)) throw Exception(sNoTimer);
    }
}

intptr_t TThreadTimer::WndProc(unsigned msg, uintptr_t, intptr_t) {
    if (msg == WM_TIMER) {
        try {
            if (onTimer_) onTimer_(this);
        } catch (...) {
            // A timer handler's failure ends with the handler; the loop goes on.
        }
    }
    return 0;
}
