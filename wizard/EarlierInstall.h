#pragma once
// What an earlier install leaves for the next run over it to start from: where it is, and
// the folders its settings2.dat hands to the engine. The wizard and the unattended run both
// begin here, so an update keeps the user's choices unless new ones are given.
#include <optional>
#include <string>

// The two folders of settings2.dat.
struct TEngineFolders {
    std::string MatchMaker;
    std::string Game;
};

// The folders of the settings2.dat in installFolder; the defaults when there is none or it
// does not hold exactly two lines.
TEngineFolders EarlierEngineFolders(const std::string& installFolder);

// The install folder of an earlier install, found through the shortcuts and menu entries it
// made and confirmed by its install.record listing that entry; nothing when there is none.
std::optional<std::string> EarlierInstallFolder();
