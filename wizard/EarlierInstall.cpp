#include "wizard/EarlierInstall.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/Exception.h"
#include "platform/Shell.h"
#include "platform/TextCodec.h"
#include "wizard/InstallRecord.h"
#include "wizard/SetupFiles.h"
#include "wizard/WizardConst.h"

namespace {

// The lines of a text file in the system's code page, without their line ends; none when it
// cannot be read.
std::vector<std::string> Lines(const std::string& fileName) {
    std::string bytes;
    if (ReadWholeFile(fileName, bytes) != 0) return {};
    std::istringstream in(SystemCodePageToUtf8(bytes));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// True when the record in folder lists entry among what that install made.
bool RecordListsEntry(const std::string& folder, const std::string& entry) {
    std::optional<TInstallRecord> record;
    try {
        record = LoadInstallRecord(folder);
    } catch (const Exception&) {
        // A record that cannot be read vouches for nothing; the wizard starts from its defaults.
        return false;
    }
    return record && std::find(record->Shortcuts.begin(), record->Shortcuts.end(), entry) !=
                         record->Shortcuts.end();
}

} // namespace

TEngineFolders EarlierEngineFolders(const std::string& installFolder) {
    const std::vector<std::string> lines =
        Lines(JoinPath(installFolder, WizardText::SettingsFileName));
    if (lines.size() != 2) return {WizardText::MatchMakerFolder, WizardText::GameFolder};
    return {lines[0], lines[1]};
}

std::optional<std::string> EarlierInstallFolder() {
    // Every entry a run makes starts in the install folder; the uninstall entries come first
    // as the user is least likely to have edited them.
    const std::string menu = GetSpecialFolderPath(CSIDL_PROGRAMS, false);
    const std::string startup = GetSpecialFolderPath(CSIDL_STARTUP, false);
    const std::string desktop = GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY, false);
    const std::string uninstallEntry = ShellLinkFileName(WizardText::UninstallEntryName);
    const std::string shortcut = ShellLinkFileName(WizardText::ShortcutName);
    const std::string entries[] = {
        JoinPath(menu, uninstallEntry),
        JoinPath(desktop, uninstallEntry),
        JoinPath(startup, shortcut),
        JoinPath(desktop, shortcut),
    };
    for (const std::string& entry : entries) {
        std::string folder = WithoutTrailingDelimiter(ShellLinkWorkingDir(entry));
        if (IsAbsolutePath(folder) && RecordListsEntry(folder, entry)) return folder;
    }
    return std::nullopt;
}
