#pragma once
// The wizard's modal boxes on Windows: message boxes with the application title, the failed
// step's "Try again" / "Exit Setup", a box with any set of the archive engine's buttons and a
// masked text input. Kept free of <windows.h>.
#include <optional>
#include <string>
#include <vector>

namespace win32face {

// The title: the caption of every message box.
inline constexpr char kApplicationTitle[] = "Tarnwick Downloader Setup";

enum class TBoxIcon { None, Information, Question, Warning, Error };

// The program's arguments as UTF-8, without its name.
std::vector<std::string> CommandLineArguments();

// The window the boxes are modal to (0: none); the wizard sets it once it exists.
void SetBoxOwner(void* window);

// The pixels per inch of the monitor a window is on (0: the system's); the system's before
// Windows 10, whose user32 has no GetDpiForWindow (looked up at run time, so Windows 7 still
// starts). The windows' layouts are drawn at 96 and scaled by dpi / 96.
int WindowDpi(void* window);

// MessageBox with the title, the icon and OK.
void ShowMessage(TBoxIcon icon, const std::string& text);
// MessageBox with Yes and No; true for Yes.
bool AskYesNo(const std::string& text);
// A failed step: "Try again" (true) and "Exit Setup" (also Escape); "Try again" is the default
// unless exitByDefault.
bool AskTryAgain(const std::string& text, bool exitByDefault);

// A box with the buttons of a TQRButton mask (archive/QRPrompts.h); the first is the default.
// Returns the button chosen, 0 when the box was closed.
unsigned AskButtons(const std::string& text, unsigned buttons);
// A one-line input with caption and prompt; secret masks the typing. Nothing when cancelled.
std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                   bool secret);

} // namespace win32face
