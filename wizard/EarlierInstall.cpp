#include "wizard/EarlierInstall.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/Exception.h"
#include "platform/Shell.h"
#include "wizard/InstallRecord.h"
#include "wizard/WizardConst.h"

namespace {

// The lines of a file without their line ends; none when it cannot be read.
std::vector<std::string> Lines(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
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
        Lines(installFolder + '/' + WizardText::SettingsFileName);
    if (lines.size() != 2) return {WizardText::MatchMakerFolder, WizardText::GameFolder};
    return {lines[0], lines[1]};
}

std::optional<std::string> EarlierInstallFolder() {
    // Every entry a run makes starts in the install folder; the uninstall entries come first
    // as the user is least likely to have edited them.
    const std::string menu = XdgDataHome() + "/applications/";
    const std::string startup = XdgConfigHome() + "/autostart/";
    const std::string desktop = XdgDesktopFolder() + '/';
    const std::string entries[] = {
        menu + WizardText::UninstallEntryFileName,
        desktop + WizardText::UninstallEntryFileName,
        startup + WizardText::ShortcutFileName,
        desktop + WizardText::ShortcutFileName,
    };
    for (const std::string& entry : entries) {
        std::string folder = DesktopEntryValue(entry, "Path");
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && folder[0] == '/' && RecordListsEntry(folder, entry)) return folder;
    }
    return std::nullopt;
}
