/*
 * Declares a repeating timer that owns its own message target in window_ and passes itself to its
 * TNotifyEvent callback. A new timer starts enabled with a 1000 ms interval, so a caller that
 * wants it idle must disable it first.
 */
#pragma once
// A repeating window timer on a hidden message target of its own.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/EventLayer.h"

class TThreadTimer {
public:
    using TNotifyEvent = std::function<void(TThreadTimer* Sender)>;

    TThreadTimer();
    ~TThreadTimer();
    // Copying is deleted because window_ is owned through a unique_ptr.
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t value);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent value);

private:
    void UpdateTimer();
    intptr_t WndProc(unsigned msg, uintptr_t wParam, intptr_t lParam);

    bool enabled_ = true;
    uint32_t interval_ = 1000;
    TNotifyEvent onTimer_;
    std::unique_ptr<TMessageTarget> window_;
};
