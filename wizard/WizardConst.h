#pragma once
// The texts of the set-up wizard, as the program shows and writes them.

namespace WizardText {

inline constexpr char ApplicationTitle[] = "Tarnwick Downloader Setup";
inline constexpr char Form1Caption[] = "Tarnwick Downloader XP Setup";
inline constexpr char Form2Caption[] = "Exit";

inline constexpr char Back[] = "<- Back";
inline constexpr char Next[] = "Next ->";
inline constexpr char StartUnTWK[] = "Start UnTWK";
inline constexpr char DownloadEngine[] = "Download latest engine";
inline constexpr char ExitSetup[] = "Exit Setup";
inline constexpr char TryAgain[] = "Try again";
inline constexpr char Yes[] = "Yes";
inline constexpr char No[] = "No";
inline constexpr char BroadbandMode[] = "Broadband Mode";
inline constexpr char DialUpMode[] = "Dial-Up Mode";

inline constexpr char Page1Caption[] = "Welcome!";
inline constexpr char Page2Caption[] = "Step 1: UnTWK";
inline constexpr char Page3Caption[] = "Step 1: UnTWK";
inline constexpr char Page4Caption[] = "Step 2: Download latest engine";
inline constexpr char Page5Caption[] = "Step 3: Set up settings";
inline constexpr char Page6Caption[] = "Step 4: Prepare software";

// Below the user's data folder.
inline constexpr char InstallSubfolder[] = "Brindle/Tarnwick Online/Tarnwick Downloader";
inline constexpr char MatchMakerFolder[] = "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker";
inline constexpr char GameFolder[] = "C:\\Program Files\\Marshkin\\Tarnwick";

// Under the message of a failed step.
inline constexpr char LogHint[] = "The details are in the log: ";

inline constexpr char ExitQuestion1[] =
    "You're about to stop installing Tarnwick Downloader XP Live.";
inline constexpr char ExitQuestion2[] =
    "Some files may remain on your computer. Are you sure you want";
inline constexpr char ExitQuestion3[] = "to stop the install progress?";

// Files of the install folder, and the shortcuts' names (ShellLinkFileName gives their files).
inline constexpr char EngineFileName[] = "downloader.exe";
inline constexpr char SettingsFileName[] = "settings2.dat";
inline constexpr char ShortcutName[] = "Tarnwick Downloader XP";
inline constexpr char UninstallEntryName[] = "Uninstall Tarnwick Downloader";
// What the engine writes into its folder while it runs: its log and its folder of logs.
inline constexpr const char* EngineRunTimeFiles[] = {"engine.log", "logs"};
// The copy of the set-up program that the uninstall entry runs, inside the install folder
// ('/' between its parts; the system's program suffix follows).
inline constexpr char UninstallerFile[] = "uninstall/tarnwick-setup";

// The install as Windows' list of installed programs shows it.
inline constexpr char ProductName[] = "Tarnwick Downloader XP Live";
inline constexpr char Publisher[] = "Brindle";

// The uninstall finds the engine running, and removes nothing.
inline constexpr char EngineRunning[] = "Tarnwick Downloader is running: close it first.";
inline constexpr char TryAgainOnceClosed[] =
    "Click Yes to try again once it has ended, No to leave it installed.";

// Where the download server keeps the two files.
inline constexpr char ArchivePath[] = "/tarnwick_downloader_xp/latest/files.twk";
inline constexpr char EnginePath[] = "/tarnwick_downloader_xp/latest/downloader.exe";
inline constexpr char SignatureSuffix[] = ".minisig";
inline constexpr char ArchiveTempFile[] = "data.twk";

} // namespace WizardText
