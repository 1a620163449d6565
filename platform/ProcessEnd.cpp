/*
 * Ends the process, or, while a hook is set, hands the exit code to the hook and returns; each
 * request is counted either way. Without a hook, C streams are flushed, and _Exit skips atexit
 * handlers and static destructors.
 */
#include "platform/Shell.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

unsigned& EndRequests() {
    static unsigned requests = 0;
    return requests;
}

TProcessEndHook& ProcessEndHook() {
    static TProcessEndHook hook;
    return hook;
}

} // namespace

void EndProcess(int exitCode) {
    ++EndRequests();
    if (ProcessEndHook()) {
        ProcessEndHook()(exitCode);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

unsigned ProcessEndRequests() {
    return EndRequests();
}

TProcessEndHook SetProcessEndHook(TProcessEndHook hook) {
    TProcessEndHook previous = std::move(ProcessEndHook());
    ProcessEndHook() = std::move(hook);
    return previous;
}
