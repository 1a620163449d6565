#pragma once
// Runs a cleanup when the scope ends, however it ends: one helper in place of a one-off struct
// with a destructor for each restore, release or close.
//   auto restore = ScopeExit([&] { flag = saved; });
#include <utility>

template <class F> class TScopeExit {
public:
    explicit TScopeExit(F action) : action_(std::move(action)) {}
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    // A cleanup may not throw: it runs while an exception may already be unwinding.
    ~TScopeExit() {
        if (armed_) action_();
    }

    // For a success path that keeps what the cleanup would undo.
    void Dismiss() { armed_ = false; }

private:
    F action_;
    bool armed_ = true;
};

template <class F> [[nodiscard]] TScopeExit<F> ScopeExit(F action) {
    return TScopeExit<F>(std::move(action));
}
