#include "net/TThreadTimer.h"

#include "net/PXConst.h"
#include "platform/Exception.h"

TThreadTimer::TThreadTimer()
    : window_(
          std::make_unique<TMessageTarget>([this](unsigned msg, uintptr_t wParam, intptr_t lParam) {
              return WndProc(msg, wParam, lParam);
          })) {}

TThreadTimer::~TThreadTimer() {
    enabled_ = false;
    KillTimer(window_->Handle(), 1);
}

void TThreadTimer::SetEnabled(bool value) {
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
    KillTimer(window_->Handle(), 1);
    if (interval_ != 0 && enabled_ && onTimer_) {
        if (!SetTimer(window_->Handle(), 1, interval_)) throw Exception(sNoTimer);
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
