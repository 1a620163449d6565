#pragma once
// The install folder as the user typed it (in the wizard or after --dir) made into the one
// folder every step, the record, the shortcut and the uninstall entry name: "~" expanded, made
// absolute and normalised; and refused when it cannot hold an install of its own.
#include <string>

// The folder text resolved: "~" and "~/..." from the home folder, a relative path from the
// current folder, "." and ".." parts taken out, no delimiter at the end. Empty with error set
// (a message for the user) when the text is empty, names a file, the home folder or a folder
// of the system.
std::string ResolveInstallFolder(const std::string& text, std::string& error);
