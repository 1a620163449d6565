#pragma once
// The console's control events (Ctrl+C, Ctrl+Break, the console closing), kept apart from
// <windows.h> so that the event layer's names can sit beside it.

namespace win32 {

enum TConsoleEvent : int { ceCtrlC = 1, ceCtrlBreak = 2, ceClose = 3 };

// From now on (until it is called with nullptr) each control event runs onEvent on the thread
// the system makes for it and counts as handled. After a ceClose the system ends the process a
// few seconds after onEvent returns.
void HandleConsoleEvents(void (*onEvent)(TConsoleEvent event));

} // namespace win32
