#include "platform/win32/ConsoleControl.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<void (*)(win32::TConsoleEvent)> handler{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
    const auto onEvent = handler.load();
    if (onEvent == nullptr) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
        onEvent(win32::ceCtrlC);
        return TRUE;
    case CTRL_BREAK_EVENT:
        onEvent(win32::ceCtrlBreak);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        onEvent(win32::ceClose);
        // The process ends once this returns: the clean-up gets the time the system allows.
        Sleep(4000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

namespace win32 {

void HandleConsoleEvents(void (*onEvent)(TConsoleEvent event)) {
    handler = onEvent;
    SetConsoleCtrlHandler(OnConsoleControl, onEvent != nullptr ? TRUE : FALSE);
}

} // namespace win32
