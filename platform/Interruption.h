#pragma once
// A run that can be cut short from outside: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C,
// Ctrl+Break and the console closing) no longer end the process at once while a watch lives.
// The interruption is posted to the user-interface thread, where onInterrupt runs from the
// next message processing, so the run can stop its transfer, clean up and log before it ends.
// A second interruption ends the process at once, with the registered temporary files removed.
#include <functional>
#include <memory>
#include <string>

class TInterruptWatch {
public:
    explicit TInterruptWatch(std::function<void()> onInterrupt);
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    // True once an interruption came; safe to ask from anywhere on the user-interface thread,
    // also where no messages are processed.
    bool Interrupted() const;
    // What came, in the system's words: "SIGTERM", "Ctrl+C"; empty while nothing came.
    std::string What() const;
    // The exit status of a process ended by it: 128 + the signal number on POSIX systems.
    int ExitStatus() const;

    struct TState;

private:
    std::unique_ptr<TState> state_;
};
