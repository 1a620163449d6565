// The set-up from the command line against a local download server: an install without a
// window, its record, an update over it, and the uninstall.
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DownloadServer.h"
#include "SetupPayload.h"
#include "TwkVersion.h"
#include "tests/net/TlsTestServer.h"
#include "tests/platform/ScratchHome.h"
#include "wizard/InstallRecord.h"
#include "wizard/Unattended.h"
#include "wizard/qt/TForm1.h"

namespace {

using namespace setup_payload;

// The settings2.dat text expected when no folders are given: two CRLF-ended lines, the matchmaker
// folder first and the game folder second, the same order as "/opt/mm\r\n/opt/game\r\n" for
// --matchmaker /opt/mm --game=/opt/game.
constexpr char kSettingsDefault[] = "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker\r\n"
                                    "C:\\Program Files\\Marshkin\\Tarnwick\r\n";

// One run of the set-up as the tests see it: the exit status, and everything written to its output
// and error streams.
struct TRun {
    // Stays -1 until a run fills it in, so an unfilled TRun never matches the 0 or 1 the tests
    // expect.
    int Status = -1;
    std::string Out, Err;
};

// Each test gets a fresh scratch home, a local download server that serves the good signed files,
// and an install folder inside that home; only the payload is shared across the suite.
class Unattended : public ::testing::Test {
protected:
    // One payload serves every test of the suite; it is released when the suite ends.
    static void SetUpTestSuite() { payload_ = std::make_unique<TPayload>(); }
    static void TearDownTestSuite() { payload_.reset(); }

    // The install folder sits two levels below home, so the tests can check that the uninstall
    // also removes the "nested" folder the install made; home_ is declared before install_, so it
    // is already bound when this initializer runs.
    Unattended() : install_(home_ / "nested" / "Tarnwick Downloader") { ServeGoodFiles(); }

    // Serves the archive, the engine and their signatures unaltered; a test that swaps in a broken
    // file calls this again to put the good files back.
    void ServeGoodFiles() {
        Server.Serve(kArchivePath, TServedFile::Whole(payload_->Archive));
        Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->ArchiveSignature));
        Server.Serve(kEnginePath, TServedFile::Whole(payload_->Engine));
        Server.Serve(kSignaturePath, TServedFile::Whole(payload_->Signature));
    }

    // The local server's address, the archive password and the engine's public key, with the last
    // member left empty; the wrong-password case passes its own password here.
    TSetupSettings Settings(const std::string& password = kPassword) const {
        return {Server.Server(), password, payload_->PublicKey, {}};
    }

    // A command line that does not parse fails the test without stopping it: an empty TCommandLine
    // comes back, so the run goes ahead and its failure shows up too.
    static TCommandLine Line(std::vector<std::string> args) {
        const std::optional<TCommandLine> line = ParseCommandLine(args);
        EXPECT_TRUE(line && line->Error.empty()) << (line ? line->Error : "not a command line");
        return line.value_or(TCommandLine{});
    }

    // Every install targets the fixture's current install_, so the tests that reassign or swap
    // install_ steer this call by doing so.
    TRun Install(std::vector<std::string> args, const TSetupSettings& settings) {
        args.insert(args.begin(), {"--unattended", "--dir", install_.string()});
        std::ostringstream out, err;
        TRun run;
        run.Status = RunUnattendedInstall(Line(args), settings, out, err, TSetupLog());
        run.Out = out.str();
        run.Err = err.str();
        return run;
    }
    // The default --no-start keeps the engine from starting, so no process outlives the test.
    TRun Install(std::vector<std::string> args = {"--no-start"}) {
        return Install(std::move(args), Settings());
    }

    // Uninstalls the fixture's current install_ without asking, collecting both streams the way
    // Install does.
    TRun Uninstall() {
        std::ostringstream out, err;
        TRun run;
        run.Status = RunUninstall(Line({"--uninstall", "--unattended", "--dir", install_.string()}),
                                  out, err, TSetupLog());
        run.Out = out.str();
        run.Err = err.str();
        return run;
    }

    // XDG_STATE_HOME is held without a value, so the set-up's log lands under the scratch home's
    // .local/state.
    fs::path LogFile() const { return home_ / ".local/state/Brindle/Tarnwick Setup/setup.log"; }
    fs::path Autostart() const {
        return home_ / ".config/autostart/Tarnwick Downloader XP.desktop";
    }
    fs::path Desktop() const { return home_ / "Desktop/Tarnwick Downloader XP.desktop"; }
    fs::path MenuEntry() const {
        return home_ / ".local/share/applications/Uninstall Tarnwick Downloader.desktop";
    }

    // The home without the set-up's log and the folders the shell lookups make.
    std::map<std::string, std::string> Snapshot() const {
        // Listing maps each path, relative to the folder listed, to "<dir>" for a folder or to a
        // value for a file.
        auto listing = Listing(home_);
        // The prefix matches drop every entry below .local, .config and .cache.
        std::erase_if(listing, [](const auto& entry) {
            return entry.first.starts_with(".local") || entry.first.starts_with(".config") ||
                   entry.first.starts_with(".cache") || entry.first == "Desktop";
        });
        return listing;
    }

    // The archive's tree and what the later steps add.
    static std::map<std::string, std::string> Installed(std::map<std::string, std::string> tree) {
        // Only kinds are kept here, because file contents are compared separately; a file of the
        // archive such as readme.txt becomes "file" whatever its listed value.
        std::map<std::string, std::string> names;
        for (auto& entry : tree)
            names[entry.first] = entry.second == "<dir>" ? "<dir>" : "file";
        // The files the install writes on top of the archive's tree: the engine, the settings, the
        // record and the copied set-up.
        for (const char* file :
             {"downloader.exe", "settings2.dat", "install.record", "uninstall/tarnwick-setup"})
            names[file] = "file";
        names["uninstall"] = "<dir>";
        return names;
    }
    // Reduces a listing to kinds, so the installed folder can be compared with Installed().
    static std::map<std::string, std::string> Kinds(std::map<std::string, std::string> listing) {
        for (auto& entry : listing)
            if (entry.second != "<dir>") entry.second = "file";
        return listing;
    }

    static inline std::unique_ptr<TPayload> payload_;
    TScratchHome scratch_{"twk-unattended-"};
    // These two are held without a value for the test's life, so the log and the download cache
    // fall under the scratch home, where LogFile() and the interrupt test look.
    ScopedEnv stateEnv_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv cacheEnv_{"XDG_CACHE_HOME", std::nullopt};
    const fs::path& home_ = scratch_.Path;
    // The local download server; its address goes into the settings through Server.Server().
    TDownloadServer Server;
    fs::path install_;
};

TEST_F(Unattended, InstallsWhatTheWizardInstallsWithoutAWindow) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string settings;
        bool broadband, started;
    } cases[] = {
        {"defaults", {"--no-start"}, kSettingsDefault, true, false},
        {"dial-up with folders, started",
         {"--mode", "dialup", "--matchmaker", "/opt/mm", "--game=/opt/game"},
         "/opt/mm\r\n/opt/game\r\n",
         false,
         true},
    };
    // The cases share one home, so each one first clears what the one before it left behind: the
    // install, the shortcuts and the file that shows the engine started.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        fs::remove_all(home_ / ".config");
        fs::remove_all(home_ / "Desktop");
        fs::remove(home_ / "engine");

        // The started case runs without --no-start, so it goes through the step that starts the
        // engine.
        const TRun run = Install(c.args);
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        // The installed tree has the archive's kinds plus the set-up's additions, and then each
        // archive entry must also match its listed value.
        EXPECT_EQ(Kinds(Listing(install_)), Installed(Listing(payload_->Tree)));
        for (const auto& [name, listed] : Listing(payload_->Tree))
            EXPECT_EQ(Listing(install_)[name], listed) << name;
        // The installed engine is the served engine, byte for byte.
        EXPECT_EQ(ReadFile(install_ / "downloader.exe"), payload_->Engine);
        EXPECT_EQ(ReadFile(install_ / "settings2.dat"), c.settings);
        // Broadband puts the engine's shortcut in the autostart folder and dial-up puts it on the
        // desktop; the other place must stay empty, so only one shortcut starts the engine.
        const fs::path shortcut = c.broadband ? Autostart() : Desktop();
        EXPECT_TRUE(fs::exists(shortcut));
        EXPECT_FALSE(fs::exists(c.broadband ? Desktop() : Autostart()));
        // The Exec line quotes the engine's path, so a folder name with blanks still runs.
        EXPECT_NE(
            ReadFile(shortcut).find("Exec=\"" + (install_ / "downloader.exe").string() + "\""),
            std::string::npos)
            << ReadFile(shortcut);
        // The uninstall entry never sits in the startup folder, where it would run at log-in.
        const fs::path uninstallEntry =
            c.broadband ? MenuEntry() : home_ / "Desktop/Uninstall Tarnwick Downloader.desktop";
        // It runs the set-up's copy in the install folder, which outlives the download.
        EXPECT_NE(ReadFile(uninstallEntry)
                      .find("Exec=\"" + (install_ / "uninstall/tarnwick-setup").string() +
                            "\" --uninstall --dir \"" + install_.string() + "\"\n"),
                  std::string::npos)
            << ReadFile(uninstallEntry);
        // The copy in uninstall/ is the built set-up program itself.
        EXPECT_EQ(ReadFile(install_ / "uninstall/tarnwick-setup"),
                  ReadFile(std::string(TWK_BINARY_DIR) + "/bin/tarnwick-setup"));
        // In the started case the marker file is awaited rather than checked once; in the no-start
        // case it must be absent.
        if (c.started)
            EXPECT_TRUE(WaitForFile(home_ / "engine"));
        else
            EXPECT_FALSE(fs::exists(home_ / "engine"));

        // Each of the four steps announces itself, each download reports 100%, and the run ends by
        // naming its log.
        for (const char* line :
             {"[1/4] ", "      files.twk: 100%\n", "[2/4] ", "      downloader.exe: 100%\n",
              "[3/4] ", "[4/4] ", "Installed. The log of the run: "})
            EXPECT_NE(run.Out.find(line), std::string::npos) << line << " in\n" << run.Out;
        // The line about starting the engine appears exactly when the case starts it.
        EXPECT_EQ(run.Out.find("Starting the engine") != std::string::npos, c.started);
    }
}

TEST_F(Unattended, RecordListsEveryFileWithItsHashTheShortcutsAndTheVersion) {
    // Default arguments: a broadband install with the default folders and --no-start.
    ASSERT_EQ(Install().Status, 0);
    const std::optional<TInstallRecord> record = LoadInstallRecord(install_.string());
    ASSERT_TRUE(record);
    // The record names the archive and its version.
    EXPECT_EQ(record->Version, "files.twk 2.74");
    std::set<std::string> files;
    for (const TRecordedFile& file : record->Files) {
        files.insert(file.Path);
        // Unchanged compares the file on disk with the hash the record holds for it.
        EXPECT_TRUE(Unchanged(install_.string(), file)) << file.Path;
    }
    // The set of files has the archive's files plus the engine, the settings file and the set-up
    // copy; the record does not list itself.
    EXPECT_EQ(files, (std::set<std::string>{"data/maps/level1.dat", "data/sounds/click.wav",
                                            "downloader.exe", "readme.txt", "settings2.dat",
                                            "uninstall/tarnwick-setup"}));
    // Folders are relative to the install folder and appear in sorted order.
    EXPECT_EQ(record->Folders,
              (std::vector<std::string>{"data", "data/maps", "data/sounds", "logs", "uninstall"}));
    // The shortcuts' folders too, which the scratch home lacked.
    EXPECT_EQ(record->MadeFolders,
              (std::vector<std::string>{(home_ / "nested").string(), install_.string(),
                                        (home_ / ".config/autostart").string(),
                                        (home_ / ".local/share/applications").string()}));
    // Paths the engine writes at run time, which the uninstall may remove although the install
    // never wrote them.
    EXPECT_EQ(record->RunTimeFiles, (std::vector<std::string>{"engine.log", "logs"}));
    // Broadband with no other install: the autostart shortcut and the uninstall menu entry.
    EXPECT_EQ(record->Shortcuts,
              (std::vector<std::string>{Autostart().string(), MenuEntry().string()}));
    // The sums are SHA-256, as sha256sum prints them.
    const fs::path sums = home_ / "sums";
    // sha256sum prints 64 hex digits and then the name, so the first 64 characters are the hash to
    // compare.
    setup_payload::Run("cd '" + install_.string() + "' && sha256sum readme.txt > '" +
                       sums.string() + "'");
    for (const TRecordedFile& file : record->Files) {
        if (file.Path == "readme.txt") {
            EXPECT_EQ(ReadFile(sums).substr(0, 64), file.Sha256);
        }
    }
    // Writing the record out as text and parsing it back gives an equal record.
    EXPECT_EQ(TInstallRecord::Parse(record->Text()), record);
}

TEST_F(Unattended, EachFailingStepEndsWithStatus1AndItsMessage) {
    // The engine with bytes added no longer matches the signature the server still serves.
    std::string alteredEngine = payload_->Engine + "rm -rf ~\n";
    const struct {
        const char* what;
        std::function<TRun()> run;
        std::string message;
        bool unpacked; // the archive's step got through before the failure, and was undone
    } cases[] = {
        {"server down",
         [&] {
             Server.Serve(kArchivePath, TServedFile::Status404());
             return Install({"--no-start"}, {"127.0.0.1:1", kPassword, payload_->PublicKey, {}});
         },
         "Cannot download files.twk from the download server 127.0.0.1:1: ", false},
        {"archive signed by another key",
         [&] {
             // The archive is served with a signature made by a key other than the configured one.
             Server.Serve(kArchiveSignaturePath,
                          TServedFile::Whole(payload_->ArchiveOtherKeySignature));
             return Install();
         },
         "files.twk is signed by another key (key ID ", false},
        {"wrong password", [&] { return Install({"--no-start"}, Settings("not the password")); },
         "The archive password in setup.conf does not open files.twk.", false},
        {"altered engine",
         [&] {
             // The engine step comes after the archive step, so this case fails with files.twk
             // already unpacked, which is why its unpacked flag is true.
             Server.Serve(kEnginePath, TServedFile::Whole(alteredEngine));
             return Install();
         },
         kEngineUnsigned, true},
    };
    // Each case changes one served file or setting, so the loop removes the last install and log
    // and serves the good files again before running it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        fs::remove(LogFile());
        ServeGoodFiles();
        const TRun run = c.run();
        EXPECT_EQ(run.Status, 1);
        // Every failure message begins with the program's name and goes to the error stream,
        // followed by a pointer to the log.
        EXPECT_TRUE(run.Err.starts_with("tarnwick-setup: " + c.message)) << run.Err;
        EXPECT_NE(run.Err.find("The details are in the log: "), std::string::npos) << run.Err;
        // Nothing of the run is left: neither the install folder nor the folders made for it.
        EXPECT_FALSE(fs::exists(home_ / "nested"));
        EXPECT_FALSE(fs::exists(Autostart()));
        // The log reports removing unpacked files only when the archive step had got through, as
        // in the altered-engine case.
        EXPECT_EQ(ReadFile(LogFile()).find("Removed " + (install_ / "readme.txt").string() +
                                           ", made by this run") != std::string::npos,
                  c.unpacked);
    }
}

TEST_F(Unattended, UninstallLeavesTheParentAsItWasAndKeepsWhatTheUserChanged) {
    // The home before anything is installed; after a full uninstall it must look the same again.
    const auto before = Snapshot();
    ASSERT_EQ(Install().Status, 0);
    TRun run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::exists(Autostart()));
    EXPECT_FALSE(fs::exists(MenuEntry()));

    // Changed and added files stay, with their folders; the rest goes.
    ASSERT_EQ(Install().Status, 0);
    // A changed file and an added file; the uninstall keeps both, together with the folders above
    // them.
    WriteFile(install_ / "readme.txt", "notes of the user's");
    WriteFile(install_ / "data/maps/mine.map", "a map of the user's");
    run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The expected home is the earlier one plus the chain of folders down to each kept file; the
    // kept files' listed values are read after the uninstall, because they are still there.
    auto expected = before;
    expected["nested"] = expected["nested/Tarnwick Downloader"] = "<dir>";
    expected["nested/Tarnwick Downloader/data"] = "<dir>";
    expected["nested/Tarnwick Downloader/data/maps"] = "<dir>";
    expected["nested/Tarnwick Downloader/readme.txt"] = Listing(install_)["readme.txt"];
    expected["nested/Tarnwick Downloader/data/maps/mine.map"] =
        Listing(install_)["data/maps/mine.map"];
    EXPECT_EQ(Snapshot(), expected);
    // The output names each kept file with its reason, changed or added.
    for (const char* kept :
         {"/readme.txt: changed since the install", "/data/maps/mine.map: added since the install"})
        EXPECT_NE(run.Out.find(install_.string() + kept), std::string::npos) << run.Out;
    EXPECT_FALSE(fs::exists(Autostart()));

    // Nothing to uninstall is a failure with its reason.
    run = Uninstall();
    // The record went with the last uninstall, so a third one fails and says why.
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("holds no install.record"), std::string::npos) << run.Err;
}

TEST_F(Unattended, UninstallInTheWindowAsksFirstAndNamesWhatStays) {
    // "No" leaves the install in place, so the "yes" pass installs over it.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        ASSERT_EQ(Install().Status, 0);
        WriteFile(install_ / "notes.txt", "the user's");
        std::vector<std::string> questions, reports;
        std::ostringstream out, err;
        // Without --unattended, the uninstall asks through the first callback and reports through
        // the second instead of writing to the streams.
        const int status = RunUninstall(
            Line({"--uninstall", "--dir", install_.string()}), out, err, TSetupLog(),
            [&](const std::string& question) {
                questions.push_back(question);
                return yes;
            },
            [&](const std::string& text, bool) { reports.push_back(text); });
        // Declining counts as a failure: status 1, with nothing removed.
        EXPECT_EQ(status, yes ? 0 : 1);
        ASSERT_EQ(questions.size(), 1u);
        // The single question names the folder and lists what would stay, here the user's
        // notes.txt.
        EXPECT_TRUE(questions[0].starts_with("Remove Tarnwick Downloader XP from " +
                                             install_.string() + "?"));
        EXPECT_NE(questions[0].find("/notes.txt: added since the install"), std::string::npos)
            << questions[0];
        // A report is made whether the answer was yes or no.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(fs::exists(install_ / "readme.txt"), !yes);
        EXPECT_EQ(fs::exists(install_ / "install.record"), !yes);
        EXPECT_EQ(fs::exists(Autostart()), !yes);
        // The user's added file survives either answer.
        EXPECT_TRUE(fs::exists(install_ / "notes.txt"));
        // In this mode the output and error streams stay empty.
        EXPECT_EQ(out.str() + err.str(), "");
    }
}

TEST_F(Unattended, UninstallNeverFollowsALinkOutOfTheInstallFolder) {
    ASSERT_EQ(Install().Status, 0);
    // The maps folder becomes a link to a folder outside that holds the same files.
    const fs::path outside = home_ / "outside";
    // The link points outside the install folder at the same files the install recorded, so the
    // hashes alone would mark them for removal.
    fs::copy(install_ / "data/maps", outside);
    fs::remove_all(install_ / "data/maps");
    fs::create_directory_symlink(outside, install_ / "data/maps");
    const auto outsideBefore = Listing(outside);

    const TRun run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    // Nothing outside was touched, the link itself is left, and the rest of the install is gone.
    EXPECT_EQ(Listing(outside), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(install_ / "data/maps"));
    EXPECT_FALSE(fs::exists(install_ / "readme.txt"));
    // The output names the linked folder among what stayed.
    EXPECT_NE(run.Out.find("/data/maps: "), std::string::npos) << run.Out;
}

TEST_F(Unattended, UpdateRemovesWhatTheNewArchiveDroppedAndKeepsTheUsersFolders) {
    // The first install sets both folders, which the update, run without them, must keep.
    ASSERT_EQ(Install({"--no-start", "--matchmaker", "/opt/mm", "--game", "/opt/game"}).Status, 0);
    // The next version drops the sounds and the logs folder and adds a file.
    const fs::path next = payload_->Dir / "next";
    fs::remove_all(next);
    // The next archive is built from a copy of the current tree: sounds and logs are dropped and
    // level2.dat is added, then it is zipped with the password in its CP1252 form.
    fs::copy(payload_->Tree, next, fs::copy_options::recursive);
    fs::remove_all(next / "data/sounds");
    fs::remove_all(next / "logs");
    WriteFile(next / "data/maps/level2.dat", "level two");
    setup_payload::Run("cd '" + next.string() + "' && zip -q -r -X -P '" + kPasswordCp1252 +
                       "' ../next.twk .");
    const std::string archive = ReadFile(payload_->Dir / "next.twk");
    // The new archive is served with a publisher signature made for it, so it passes the signature
    // check.
    Server.Serve(kArchivePath, TServedFile::Whole(archive));
    Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->SignedByPublisher(archive)));
    // The user's own file in a folder that the next version drops keeps that folder (logs/ is
    // the engine's, and goes).
    WriteFile(install_ / "data/sounds/mine.wav", "the user's sound");

    // No folder options this time, so the settings below can only come from the earlier install.
    const TRun run = Install();
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Files the new archive dropped are removed, even though the sounds folder stays for the
    // user's file.
    EXPECT_FALSE(fs::exists(install_ / "data/sounds/click.wav"));
    EXPECT_FALSE(fs::exists(install_ / "logs"));
    EXPECT_EQ(ReadFile(install_ / "data/maps/level2.dat"), "level two");
    EXPECT_EQ(ReadFile(install_ / "data/sounds/mine.wav"), "the user's sound");
    EXPECT_EQ(ReadFile(install_ / "settings2.dat"), "/opt/mm\r\n/opt/game\r\n");
    const std::optional<TInstallRecord> record = LoadInstallRecord(install_.string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Version, "files.twk odd");
    // The record lists sounds because the user's file kept it there; logs, now gone, is no longer
    // listed.
    EXPECT_EQ(record->Folders,
              (std::vector<std::string>{"data", "data/maps", "data/sounds", "uninstall"}));
    // The update keeps the folders the first install made, so the uninstall can still remove them.
    EXPECT_EQ(record->MadeFolders,
              (std::vector<std::string>{(home_ / "nested").string(), install_.string(),
                                        (home_ / ".config/autostart").string(),
                                        (home_ / ".local/share/applications").string()}));

    // The uninstall of the update takes away both versions' files, not the user's.
    EXPECT_EQ(Uninstall().Status, 0);
    // Only the user's sound and the folders above it stay in nested, so the files of both versions
    // were removed.
    EXPECT_EQ(
        Kinds(Listing(home_ / "nested")),
        (std::map<std::string, std::string>{{"Tarnwick Downloader", "<dir>"},
                                            {"Tarnwick Downloader/data", "<dir>"},
                                            {"Tarnwick Downloader/data/sounds", "<dir>"},
                                            {"Tarnwick Downloader/data/sounds/mine.wav", "file"}}));
}

TEST_F(Unattended, WizardOverAnEarlierInstallStartsFromItsFolders) {
    // What the wizard offers when it finds no earlier install.
    const std::string defaultFolder =
        (home_ / ".local/share/Brindle/Tarnwick Online/Tarnwick Downloader").string();
    const std::string defaultMatchMaker = "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker";
    const std::string defaultGame = "C:\\Program Files\\Marshkin\\Tarnwick";
    // A folder name with a leading blank, a backslash and a tab, to test how the wizard reads the
    // path it finds.
    const fs::path odd = home_ / "nested" / " back\\slash\tand tab";
    const struct {
        const char* what;
        fs::path folder;
        std::vector<std::string> args; // of the earlier install; none: no earlier install
        std::function<void()> after;   // what happened to it since
        bool found;
        std::string matchMaker, game;
    } cases[] = {
        {"no earlier install", install_, {}, {}, false, defaultMatchMaker, defaultGame},
        {"broadband install",
         install_,
         {"--matchmaker", "/opt/mm", "--game", "/opt/game"},
         {},
         true,
         "/opt/mm",
         "/opt/game"},
        {"dial-up install in a folder with blanks and escapes",
         odd,
         {"--mode", "dialup", "--matchmaker", "/opt/mm"},
         {},
         true,
         "/opt/mm",
         defaultGame},
        {"its record is gone",
         install_,
         {"--matchmaker", "/opt/mm"},
         [&] { fs::remove(install_ / "install.record"); },
         false,
         defaultMatchMaker,
         defaultGame},
        {"its settings file holds more than two lines",
         install_,
         {"--matchmaker", "/opt/mm"},
         [&] { WriteFile(install_ / "settings2.dat", "a\r\nb\r\nc\r\n"); },
         true,
         defaultMatchMaker,
         defaultGame},
    };
    // Each case starts from no install and no shortcuts, so the wizard only finds the install this
    // case made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        fs::remove_all(home_ / ".config");
        fs::remove_all(home_ / ".local/share/applications");
        fs::remove_all(home_ / "Desktop");
        // install_ is set for every case, so one case's folder never leaks into the next.
        install_ = c.folder;
        // The first case installs nothing; the others install with --no-start and then apply what
        // happened since.
        if (!c.args.empty()) {
            std::vector<std::string> args = c.args;
            args.push_back("--no-start");
            const TRun run = Install(args);
            ASSERT_EQ(run.Status, 0) << run.Err;
        }
        if (c.after) c.after();

        // The form reads its starting values when it is built: Edit1 the folder, Edit2 the
        // matchmaker, Edit3 the game. Without a record the earlier install is not found, and
        // settings with more than two lines fall back to the default folders.
        TForm1 form(Settings());
        EXPECT_EQ(form.Edit1.text().toStdString(), c.found ? c.folder.string() : defaultFolder);
        EXPECT_EQ(form.Edit2.text().toStdString(), c.matchMaker);
        EXPECT_EQ(form.Edit3.text().toStdString(), c.game);
    }
}

TEST_F(Unattended, WizardTakesUpTheFoldersOfTheInstallFolderTheUserChose) {
    ASSERT_EQ(Install({"--no-start", "--matchmaker", "/opt/mm", "--game", "/opt/game"}).Status, 0);
    // Without the record the form does not start from this folder, which the next assertion
    // checks.
    fs::remove(install_ / "install.record");
    TForm1 form(Settings());
    form.show();
    ASSERT_NE(form.Edit1.text().toStdString(), install_.string());
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    // The folder is chosen by typing it; after Button3, that folder's settings2.dat supplies both
    // folders even though the record is gone.
    form.Edit1.setText(QString::fromStdString(install_.string()));
    QTest::mouseClick(&form.Button3, Qt::LeftButton);
    EXPECT_EQ(form.Edit2.text(), "/opt/mm");
    EXPECT_EQ(form.Edit3.text(), "/opt/game");

    // Back to another folder: what the user typed stays, the rest follows the folder.
    QTest::mouseClick(&form.Button6, Qt::LeftButton);
    // The game folder is typed by the user; the matchmaker is not, so only the matchmaker follows
    // the new folder back to its default.
    form.Edit3.clear();
    QTest::keyClicks(&form.Edit3, "typed");
    form.Edit1.setText(QString::fromStdString((home_ / "elsewhere").string()));
    QTest::mouseClick(&form.Button3, Qt::LeftButton);
    EXPECT_EQ(form.Edit2.text(), "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker");
    EXPECT_EQ(form.Edit3.text(), "typed");
}

TEST_F(Unattended, InstallsFromAnHttpsServerTrustingTheConfiguredAuthority) {
    // Test certificates, with the authority written to ca.pem for the settings to name.
    const TTestCertificates certificates((home_ / "ca.pem").string());
    // A minimal HTTP/1.0 answer whose Content-Length is the body's size.
    const auto reply = [](const std::string& body) {
        TTlsReply r;
        r.Bytes =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return r;
    };
    // The replies in the order the set-up asks for them: archive, its signature, engine, its
    // signature.
    const std::vector<TTlsReply> script = {reply(payload_->Archive),
                                           reply(payload_->ArchiveSignature),
                                           reply(payload_->Engine), reply(payload_->Signature)};
    const struct {
        const char* what;
        TTestCert cert;
        int status;
        std::string error; // part of the message
    } cases[] = {
        {"a certificate of the authority", TTestCert::Good, 0, ""},
        {"a certificate signed by itself", TTestCert::SelfSigned, 1,
         "Cannot download files.twk from the download server https://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        // A fresh TLS server for each case, presenting the case's certificate and playing the same
        // script.
        TTlsTestServer server(certificates, c.cert, script);
        TSetupSettings settings = Settings();
        // The download goes to the TLS server, trusting only the authority in ca.pem.
        settings.Server = server.Url("/");
        settings.CaFile = (home_ / "ca.pem").string();
        const TRun run = Install({"--no-start"}, settings);
        EXPECT_EQ(run.Status, c.status) << run.Err;
        EXPECT_NE(run.Err.find(c.error), std::string::npos) << run.Err;
        // The record is written only when the install succeeds.
        EXPECT_EQ(fs::exists(install_ / "install.record"), c.status == 0);
        const std::vector<std::string> requests = server.Requests();
        // Only a good connection gets as far as four requests, the first being the archive's path.
        if (c.status == 0) {
            ASSERT_EQ(requests.size(), 4u);
            EXPECT_TRUE(requests[0].starts_with("GET /tarnwick_downloader_xp/latest/files.twk "))
                << requests[0];
        }
    }
}

// The program itself, with no display at all.
TEST_F(Unattended, ProgramRunsWithoutADisplayAndExitsByOutcome) {
    // A setup.conf with the three settings the program needs, pointing at the local server.
    const fs::path conf = home_ / "setup.conf";
    WriteFile(conf, "server = " + Server.Server() + "\narchive_password = " + kPassword +
                        "\nengine_public_key = " + payload_->PublicKey + "\n");
    const std::string program = std::string(TWK_BINARY_DIR) + "/bin/tarnwick-setup";
    // Runs the built program with the display variables removed, sends both streams to one file,
    // and returns the exit code, or -1 if the program did not exit normally.
    const auto status = [&](const std::string& args) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                    "TARNWICK_SETUP_CONF='" +
                                    conf.string() + "' '" + program + "' " + args + " >'" +
                                    (home_ / "out").string() + "' 2>&1";
        const int result = std::system(command.c_str());
        return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    };
    EXPECT_EQ(status("--help"), 0);
    EXPECT_NE(ReadFile(home_ / "out").find("--matchmaker DIR"), std::string::npos);
    // An unknown mode is a usage error and ends with status 2, apart from the 1 of a failed
    // install.
    EXPECT_EQ(status("--unattended --mode slow"), 2);
    EXPECT_EQ(status("--unattended --no-start --dir '" + install_.string() + "'"), 0)
        << ReadFile(home_ / "out");
    EXPECT_TRUE(fs::exists(install_ / "install.record"));
    // The engine's download now fails over the existing install, with status 1 and the server's
    // answer in the output.
    Server.Serve(kEnginePath, TServedFile::Status404());
    EXPECT_EQ(status("--unattended --no-start --dir '" + install_.string() + "'"), 1);
    EXPECT_NE(ReadFile(home_ / "out").find("404 Not Found"), std::string::npos);
    EXPECT_EQ(status("--uninstall --unattended --dir '" + install_.string() + "'"), 0)
        << ReadFile(home_ / "out");
    EXPECT_FALSE(fs::exists(home_ / "nested"));
    EXPECT_EQ(status("--version"), 0);
    EXPECT_EQ(ReadFile(home_ / "out"), std::string("tarnwick-setup ") + kTwkVersion + "\n");
    // The wizard itself needs a display: one line that points to --unattended, no abort.
    EXPECT_EQ(status(""), 1);
    EXPECT_NE(ReadFile(home_ / "out").find("tarnwick-setup --unattended"), std::string::npos);
}

// The one file a publisher hands out: the program stamped with the settings installs with no
// setup.conf anywhere; a damaged copy stops at start, naming itself.
TEST_F(Unattended, StampedProgramInstallsWithItsOwnSettingsAndRefusesADamagedCopy) {
    // The publisher's settings, which --make-setup stamps into a copy of the program.
    const fs::path conf = home_ / "publisher.conf";
    WriteFile(conf, "server = " + Server.Server() + "\narchive_password = " + kPassword +
                        "\nengine_public_key = " + payload_->PublicKey + "\n");
    const std::string program = std::string(TWK_BINARY_DIR) + "/bin/tarnwick-setup";
    const fs::path stamped = home_ / "download" / "tarnwick-setup";
    fs::create_directories(stamped.parent_path());
    // TARNWICK_SETUP_CONF is removed as well, so the stamped copy can only use its own settings.
    const auto run = [&](const std::string& line) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u TARNWICK_SETUP_CONF " +
                                    line + " >'" + (home_ / "out").string() + "' 2>&1";
        const int result = std::system(command.c_str());
        return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    };
    ASSERT_EQ(
        run("'" + program + "' --make-setup '" + conf.string() + "' -o '" + stamped.string() + "'"),
        0)
        << ReadFile(home_ / "out");
    // The settings file goes before the stamped copy runs, so the install can only have used the
    // stamp.
    fs::remove(conf);
    EXPECT_EQ(
        run("'" + stamped.string() + "' --unattended --no-start --dir '" + install_.string() + "'"),
        0)
        << ReadFile(home_ / "out");
    EXPECT_TRUE(fs::exists(install_ / "install.record"));
    // The log names the stamped file the settings came from.
    EXPECT_NE(ReadFile(LogFile()).find("started with the settings inside " + stamped.string()),
              std::string::npos);

    std::string bytes = ReadFile(stamped);
    // Flipping the lowest bit of one byte near the end changes exactly one bit of the stamped
    // settings.
    bytes[bytes.size() - 30] ^= 1; // a byte of the settings
    WriteFile(stamped, bytes);
    EXPECT_EQ(
        run("'" + stamped.string() + "' --unattended --no-start --dir '" + install_.string() + "'"),
        1);
    // The refusal names the damaged file in quotes.
    EXPECT_NE(ReadFile(home_ / "out").find("\"" + stamped.string() + "\" are damaged"),
              std::string::npos)
        << ReadFile(home_ / "out");
}

TEST_F(Unattended, ShortcutsGoWithTheInstallTheyStartAndAreReplacedByTheNext) {
    fs::path other = home_ / "z1";
    // An install into the other folder.
    const auto otherInstall = [&](const char* mode) {
        std::swap(install_, other);
        const TRun run = Install({"--no-start", "--mode", mode});
        std::swap(install_, other);
        return run;
    };
    // A shortcut belongs to the install whose folder, with a trailing slash, is on its Path= line.
    const auto startsIn = [](const fs::path& shortcut, const fs::path& folder) {
        return ReadFile(shortcut).find("Path=" + folder.string() + "/\n") != std::string::npos;
    };
    // Two broadband installs in different folders; the second one's shortcut and menu entry
    // replace the first one's.
    ASSERT_EQ(Install().Status, 0);
    ASSERT_EQ(otherInstall("broadband").Status, 0);
    // The later install's shortcut and uninstall entry replaced the earlier's: the uninstall of
    // the earlier leaves them to the later.
    ASSERT_TRUE(startsIn(Autostart(), other));
    // Uninstalling the first install leaves the shortcuts alone, because they now start the other
    // one, and the output says so.
    TRun run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_FALSE(fs::exists(home_ / "nested"));
    EXPECT_TRUE(startsIn(Autostart(), other));
    EXPECT_TRUE(startsIn(MenuEntry(), other));
    EXPECT_NE(run.Out.find(Autostart().string() + ": it belongs to the install in " +
                           other.string() + "/"),
              std::string::npos)
        << run.Out;

    // Dial-up over its own broadband install: the shortcut moves to the desktop, and nothing
    // starts the engine at log-in any more.
    ASSERT_EQ(otherInstall("dialup").Status, 0);
    // The other install switches to dial-up: its autostart shortcut and menu entry go, and its
    // shortcut moves to the desktop.
    EXPECT_FALSE(fs::exists(Autostart()));
    EXPECT_FALSE(fs::exists(MenuEntry()));
    EXPECT_TRUE(startsIn(Desktop(), other));
    // Another install elsewhere in broadband: the desktop shortcut of the first goes, so one
    // engine starts from one shortcut.
    ASSERT_EQ(Install().Status, 0);
    // A broadband install here takes the autostart shortcut, and the desktop shortcut of the other
    // install goes.
    EXPECT_TRUE(startsIn(Autostart(), install_));
    EXPECT_FALSE(fs::exists(Desktop()));
}

TEST_F(Unattended, UninstallTakesTheEnginesRunTimeFilesTheCopiedUninstallerAndMadeFolders) {
    // Dial-up, so the install makes the Desktop folder that the uninstall must remove later.
    ASSERT_EQ(Install({"--no-start", "--mode", "dialup"}).Status, 0);
    // What the engine writes while it runs is not the user's.
    WriteFile(install_ / "engine.log", "started\n");
    WriteFile(install_ / "logs/2026-12-13.log", "checked for updates\n");
    // The entry's own program, run from the install folder as the desktop would.
    const fs::path copy = install_ / "uninstall/tarnwick-setup";
    ASSERT_TRUE(fs::exists(copy));
    // The copied set-up in uninstall/ removes the folder it runs from, along with everything else.
    const std::string command = "'" + copy.string() + "' --uninstall --unattended --dir '" +
                                install_.string() + "' >'" + (home_ / "out").string() + "' 2>&1";
    const int result = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0) << ReadFile(home_ / "out");
    // Nothing of nested is left: not the run-time files, not the copy, not the made folders.
    EXPECT_FALSE(fs::exists(home_ / "nested")) << ReadFile(home_ / "out");
    // The desktop folder the install made goes once it is empty.
    EXPECT_FALSE(fs::exists(home_ / "Desktop"));
}

TEST_F(Unattended, InterruptedProgramRemovesItsDownloadAndLogsTheSignal) {
    const fs::path conf = home_ / "setup.conf";
    WriteFile(conf, "server = " + Server.Server() + "\narchive_password = " + kPassword +
                        "\nengine_public_key = " + payload_->PublicKey + "\n");
    // The archive's body stops after its first piece until the server goes.
    const std::string& archive = payload_->Archive;
    // The archive is served in two pieces: the first 5000 bytes, then the rest.
    Server.Serve(kArchivePath, {"200 OK", true, {archive.substr(0, 5000), archive.substr(5000)}});
    // Each signal runs the same stalled install again; the log is cleared first so that only this
    // run's lines are checked.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(LogFile());
        const std::string program = std::string(TWK_BINARY_DIR) + "/bin/tarnwick-setup";
        const std::string confVar = "TARNWICK_SETUP_CONF=" + conf.string();
        const std::string errFile = (home_ / "err").string();
        // A child process, so that a signal can be sent while the download hangs.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child sends stderr to the err file, sets the settings variable and replaces
            // itself with the program; _Exit(127) is reached only if execl fails, and skips the
            // parent's clean-up in the child.
            const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            ::putenv(const_cast<char*>(confVar.c_str()));
            ::execl(program.c_str(), program.c_str(), "--unattended", "--no-start", "--dir",
                    install_.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        // The first piece has reached the part file: the transfer hangs in the middle.
        const auto partGrew = [&] {
            // A .part file of exactly 5000 bytes means the first piece has arrived and the
            // transfer is hanging.
            for (const auto& [name, kind] : Listing(home_ / ".cache"))
                if (name.ends_with("/data.twk.part") &&
                    fs::file_size(home_ / ".cache" / name) == 5000)
                    return true;
            return false;
        };
        // Polls every 10 ms for up to 20 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!partGrew() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the stall never came, the child is killed so it does not linger once the assertion
        // below fails.
        if (!partGrew()) ::kill(pid, SIGKILL);
        // The signal is sent only once the download is known to be hanging, so it arrives during
        // step 1.
        ASSERT_TRUE(partGrew()) << ReadFile(errFile);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // The exit status is 128 plus the signal's number: 143 for SIGTERM (15), 130 for SIGINT
        // (2).
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        // No temporary download folder is left in the cache, and no install folder was made.
        for (const auto& [name, kind] : Listing(home_ / ".cache"))
            EXPECT_FALSE(name.starts_with("tarnwick-setup-")) << name;
        EXPECT_FALSE(fs::exists(home_ / "nested"));
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        const std::string log = ReadFile(LogFile());
        // The log names the signal and the step it cut short, and records the removal of the
        // partial download.
        EXPECT_NE(log.find("Setup interrupted by " + name +
                           " during step 1, fetching and unpacking files.twk\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Removed the unfinished download in "), std::string::npos) << log;
        // The error stream names the signal as well.
        EXPECT_NE(ReadFile(errFile).find("interrupted by " + name), std::string::npos)
            << ReadFile(errFile);
        // The server's stalled answer ends, so that it takes the next request.
        Server.Release();
    }
}

} // namespace
