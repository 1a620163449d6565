#include "tools/twk/TempFileGuard.h"

#include <csignal>

#include "platform/TempFileRegistry.h"

namespace {

extern "C" void RemoveAndEnd(int signalNumber) {
    RemoveRegisteredTempFiles();
    // The default action then ends the process with the signal's own status.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

void InstallTempFileGuard() {
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}
