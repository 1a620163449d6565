// The set-up from the command line against a local download server: an install without a
// window, its record, an update over it, and the uninstall.
#include <QTest>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "DownloadServer.h"
#include "SetupPayload.h"
#include "tests/net/TlsTestServer.h"
#include "tests/platform/ScratchHome.h"
#include "wizard/InstallRecord.h"
#include "wizard/TForm1.h"
#include "wizard/Unattended.h"

namespace {

using namespace setup_payload;

constexpr char kSettingsDefault[] = "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker\r\n"
                                    "C:\\Program Files\\Marshkin\\Tarnwick\r\n";

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

class Unattended : public ::testing::Test {
protected:
    static void SetUpTestSuite() { payload_ = std::make_unique<TPayload>(); }
    static void TearDownTestSuite() { payload_.reset(); }

    Unattended() : install_(home_ / "nested" / "Tarnwick Downloader") { ServeGoodFiles(); }

    void ServeGoodFiles() {
        Server.Serve(kArchivePath, TServedFile::Whole(payload_->Archive));
        Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->ArchiveSignature));
        Server.Serve(kEnginePath, TServedFile::Whole(payload_->Engine));
        Server.Serve(kSignaturePath, TServedFile::Whole(payload_->Signature));
    }

    TSetupSettings Settings(const std::string& password = kPassword) const {
        return {Server.Server(), password, payload_->PublicKey, {}};
    }

    static TCommandLine Line(std::vector<std::string> args) {
        const std::optional<TCommandLine> line = ParseCommandLine(args);
        EXPECT_TRUE(line && line->Error.empty()) << (line ? line->Error : "not a command line");
        return line.value_or(TCommandLine{});
    }

    TRun Install(std::vector<std::string> args, const TSetupSettings& settings) {
        args.insert(args.begin(), {"--unattended", "--dir", install_.string()});
        std::ostringstream out, err;
        TRun run;
        run.Status = RunUnattendedInstall(Line(args), settings, out, err, TSetupLog());
        run.Out = out.str();
        run.Err = err.str();
        return run;
    }
    TRun Install(std::vector<std::string> args = {"--no-start"}) {
        return Install(std::move(args), Settings());
    }

    TRun Uninstall() {
        std::ostringstream out, err;
        TRun run;
        run.Status = RunUninstall(Line({"--uninstall", "--unattended", "--dir", install_.string()}),
                                  out, err, TSetupLog());
        run.Out = out.str();
        run.Err = err.str();
        return run;
    }

    fs::path Autostart() const {
        return home_ / ".config/autostart/Tarnwick Downloader XP.desktop";
    }
    fs::path Desktop() const { return home_ / "Desktop/Tarnwick Downloader XP.desktop"; }
    fs::path MenuEntry() const {
        return home_ / ".local/share/applications/Uninstall Tarnwick Downloader.desktop";
    }

    // The home without the set-up's log and the folders the shell lookups make.
    std::map<std::string, std::string> Snapshot() const {
        auto listing = Listing(home_);
        std::erase_if(listing, [](const auto& entry) {
            return entry.first.starts_with(".local") || entry.first.starts_with(".config") ||
                   entry.first.starts_with(".cache") || entry.first == "Desktop";
        });
        return listing;
    }

    // The archive's tree and what the later steps add.
    static std::map<std::string, std::string> Installed(std::map<std::string, std::string> tree) {
        std::map<std::string, std::string> names;
        for (auto& entry : tree)
            names[entry.first] = entry.second == "<dir>" ? "<dir>" : "file";
        for (const char* file : {"downloader.exe", "settings2.dat", "install.record"})
            names[file] = "file";
        return names;
    }
    static std::map<std::string, std::string> Kinds(std::map<std::string, std::string> listing) {
        for (auto& entry : listing)
            if (entry.second != "<dir>") entry.second = "file";
        return listing;
    }

    static inline std::unique_ptr<TPayload> payload_;
    TScratchHome scratch_{"twk-unattended-"};
    ScopedEnv stateEnv_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv cacheEnv_{"XDG_CACHE_HOME", std::nullopt};
    const fs::path& home_ = scratch_.Path;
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        fs::remove_all(home_ / ".config");
        fs::remove_all(home_ / "Desktop");
        fs::remove(home_ / "engine");

        const TRun run = Install(c.args);
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(Kinds(Listing(install_)), Installed(Listing(payload_->Tree)));
        for (const auto& [name, listed] : Listing(payload_->Tree))
            EXPECT_EQ(Listing(install_)[name], listed) << name;
        EXPECT_EQ(ReadFile(install_ / "downloader.exe"), payload_->Engine);
        EXPECT_EQ(ReadFile(install_ / "settings2.dat"), c.settings);
        const fs::path shortcut = c.broadband ? Autostart() : Desktop();
        EXPECT_TRUE(fs::exists(shortcut));
        EXPECT_FALSE(fs::exists(c.broadband ? Desktop() : Autostart()));
        EXPECT_NE(
            ReadFile(shortcut).find("Exec=\"" + (install_ / "downloader.exe").string() + "\""),
            std::string::npos)
            << ReadFile(shortcut);
        // The uninstall entry never sits in the startup folder, where it would run at log-in.
        const fs::path uninstallEntry =
            c.broadband ? MenuEntry() : home_ / "Desktop/Uninstall Tarnwick Downloader.desktop";
        EXPECT_NE(ReadFile(uninstallEntry)
                      .find("Exec=" + std::string(TWK_BINARY_DIR) +
                            "/bin/tarnwick-setup --uninstall --dir \"" + install_.string() +
                            "\"\n"),
                  std::string::npos)
            << ReadFile(uninstallEntry);
        if (c.started)
            EXPECT_TRUE(WaitForFile(home_ / "engine"));
        else
            EXPECT_FALSE(fs::exists(home_ / "engine"));

        for (const char* line :
             {"[1/4] ", "      files.twk: 100%\n", "[2/4] ", "      downloader.exe: 100%\n",
              "[3/4] ", "[4/4] ", "Installed. The log of the run: "})
            EXPECT_NE(run.Out.find(line), std::string::npos) << line << " in\n" << run.Out;
        EXPECT_EQ(run.Out.find("Starting the engine") != std::string::npos, c.started);
    }
}

TEST_F(Unattended, RecordListsEveryFileWithItsHashTheShortcutsAndTheVersion) {
    ASSERT_EQ(Install().Status, 0);
    const std::optional<TInstallRecord> record = LoadInstallRecord(install_.string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Version, "files.twk 2.74");
    std::set<std::string> files;
    for (const TRecordedFile& file : record->Files) {
        files.insert(file.Path);
        EXPECT_TRUE(Unchanged(install_.string(), file)) << file.Path;
    }
    EXPECT_EQ(files, (std::set<std::string>{"data/maps/level1.dat", "data/sounds/click.wav",
                                            "downloader.exe", "readme.txt", "settings2.dat"}));
    EXPECT_EQ(record->Folders,
              (std::vector<std::string>{"data", "data/maps", "data/sounds", "logs"}));
    EXPECT_EQ(record->MadeFolders,
              (std::vector<std::string>{(home_ / "nested").string(), install_.string()}));
    EXPECT_EQ(record->Shortcuts,
              (std::vector<std::string>{Autostart().string(), MenuEntry().string()}));
    // The sums are SHA-256, as sha256sum prints them.
    const fs::path sums = home_ / "sums";
    setup_payload::Run("cd '" + install_.string() + "' && sha256sum readme.txt > '" +
                       sums.string() + "'");
    for (const TRecordedFile& file : record->Files) {
        if (file.Path == "readme.txt") {
            EXPECT_EQ(ReadFile(sums).substr(0, 64), file.Sha256);
        }
    }
    EXPECT_EQ(TInstallRecord::Parse(record->Text()), record);
}

TEST_F(Unattended, EachFailingStepEndsWithStatus1AndItsMessage) {
    std::string alteredEngine = payload_->Engine + "rm -rf ~\n";
    const struct {
        const char* what;
        std::function<TRun()> run;
        std::string message;
        bool unpacked; // the archive's step got through before the failure
    } cases[] = {
        {"server down",
         [&] {
             Server.Serve(kArchivePath, TServedFile::Status404());
             return Install({"--no-start"}, {"127.0.0.1:1", kPassword, payload_->PublicKey, {}});
         },
         "Cannot download files.twk from the download server 127.0.0.1:1: ", false},
        {"archive signed by another key",
         [&] {
             Server.Serve(kArchiveSignaturePath,
                          TServedFile::Whole(payload_->ArchiveOtherKeySignature));
             return Install();
         },
         kArchiveUnsigned, false},
        {"wrong password", [&] { return Install({"--no-start"}, Settings("not the password")); },
         "The archive password in setup.conf does not open files.twk.", false},
        {"altered engine",
         [&] {
             Server.Serve(kEnginePath, TServedFile::Whole(alteredEngine));
             return Install();
         },
         kEngineUnsigned, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        ServeGoodFiles();
        const TRun run = c.run();
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(run.Err.starts_with("tarnwick-setup: " + c.message)) << run.Err;
        EXPECT_NE(run.Err.find("The details are in the log: "), std::string::npos) << run.Err;
        EXPECT_EQ(fs::exists(install_ / "readme.txt"), c.unpacked);
        EXPECT_FALSE(fs::exists(install_ / "downloader.exe"));
        EXPECT_FALSE(fs::exists(install_ / "install.record"));
        EXPECT_FALSE(fs::exists(Autostart()));
    }
}

TEST_F(Unattended, UninstallLeavesTheParentAsItWasAndKeepsWhatTheUserChanged) {
    const auto before = Snapshot();
    ASSERT_EQ(Install().Status, 0);
    TRun run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::exists(Autostart()));
    EXPECT_FALSE(fs::exists(MenuEntry()));

    // Changed and added files stay, with their folders; the rest goes.
    ASSERT_EQ(Install().Status, 0);
    WriteFile(install_ / "readme.txt", "notes of the user's");
    WriteFile(install_ / "data/maps/mine.map", "a map of the user's");
    run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    auto expected = before;
    expected["nested"] = expected["nested/Tarnwick Downloader"] = "<dir>";
    expected["nested/Tarnwick Downloader/data"] = "<dir>";
    expected["nested/Tarnwick Downloader/data/maps"] = "<dir>";
    expected["nested/Tarnwick Downloader/readme.txt"] = Listing(install_)["readme.txt"];
    expected["nested/Tarnwick Downloader/data/maps/mine.map"] =
        Listing(install_)["data/maps/mine.map"];
    EXPECT_EQ(Snapshot(), expected);
    for (const char* kept :
         {"/readme.txt: changed since the install", "/data/maps/mine.map: added since the install"})
        EXPECT_NE(run.Out.find(install_.string() + kept), std::string::npos) << run.Out;
    EXPECT_FALSE(fs::exists(Autostart()));

    // Nothing to uninstall is a failure with its reason.
    run = Uninstall();
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("holds no install.record"), std::string::npos) << run.Err;
}

TEST_F(Unattended, UninstallInTheWindowAsksFirstAndNamesWhatStays) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        ASSERT_EQ(Install().Status, 0);
        WriteFile(install_ / "notes.txt", "the user's");
        std::vector<std::string> questions, reports;
        std::ostringstream out, err;
        const int status = RunUninstall(
            Line({"--uninstall", "--dir", install_.string()}), out, err, TSetupLog(),
            [&](const std::string& question) {
                questions.push_back(question);
                return yes;
            },
            [&](const std::string& text, bool) { reports.push_back(text); });
        EXPECT_EQ(status, yes ? 0 : 1);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_TRUE(questions[0].starts_with("Remove Tarnwick Downloader XP from " +
                                             install_.string() + "?"));
        EXPECT_NE(questions[0].find("/notes.txt: added since the install"), std::string::npos)
            << questions[0];
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(fs::exists(install_ / "readme.txt"), !yes);
        EXPECT_EQ(fs::exists(install_ / "install.record"), !yes);
        EXPECT_EQ(fs::exists(Autostart()), !yes);
        EXPECT_TRUE(fs::exists(install_ / "notes.txt"));
        EXPECT_EQ(out.str() + err.str(), "");
    }
}

TEST_F(Unattended, UninstallNeverFollowsALinkOutOfTheInstallFolder) {
    ASSERT_EQ(Install().Status, 0);
    // The maps folder becomes a link to a folder outside that holds the same files.
    const fs::path outside = home_ / "outside";
    fs::copy(install_ / "data/maps", outside);
    fs::remove_all(install_ / "data/maps");
    fs::create_directory_symlink(outside, install_ / "data/maps");
    const auto outsideBefore = Listing(outside);

    const TRun run = Uninstall();
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Listing(outside), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(install_ / "data/maps"));
    EXPECT_FALSE(fs::exists(install_ / "readme.txt"));
    EXPECT_NE(run.Out.find("/data/maps: "), std::string::npos) << run.Out;
}

TEST_F(Unattended, UpdateRemovesWhatTheNewArchiveDroppedAndKeepsTheUsersFolders) {
    ASSERT_EQ(Install({"--no-start", "--matchmaker", "/opt/mm", "--game", "/opt/game"}).Status, 0);
    // The next version drops the sounds and the logs folder and adds a file.
    const fs::path next = payload_->Dir / "next";
    fs::remove_all(next);
    fs::copy(payload_->Tree, next, fs::copy_options::recursive);
    fs::remove_all(next / "data/sounds");
    fs::remove_all(next / "logs");
    WriteFile(next / "data/maps/level2.dat", "level two");
    setup_payload::Run("cd '" + next.string() + "' && zip -q -r -X -P '" + kPasswordCp1252 +
                       "' ../next.twk .");
    const std::string archive = ReadFile(payload_->Dir / "next.twk");
    Server.Serve(kArchivePath, TServedFile::Whole(archive));
    Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->SignedByPublisher(archive)));
    // The user's own file in a folder that the next version drops keeps that folder.
    WriteFile(install_ / "logs/today.log", "the user's log");

    const TRun run = Install();
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_FALSE(fs::exists(install_ / "data/sounds"));
    EXPECT_EQ(ReadFile(install_ / "data/maps/level2.dat"), "level two");
    EXPECT_EQ(ReadFile(install_ / "logs/today.log"), "the user's log");
    EXPECT_EQ(ReadFile(install_ / "settings2.dat"), "/opt/mm\r\n/opt/game\r\n");
    const std::optional<TInstallRecord> record = LoadInstallRecord(install_.string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Version, "files.twk odd");
    EXPECT_EQ(record->Folders, (std::vector<std::string>{"data", "data/maps", "logs"}));
    EXPECT_EQ(record->MadeFolders,
              (std::vector<std::string>{(home_ / "nested").string(), install_.string()}));

    // The uninstall of the update takes away both versions' files, not the user's.
    EXPECT_EQ(Uninstall().Status, 0);
    EXPECT_EQ(Kinds(Listing(home_ / "nested")),
              (std::map<std::string, std::string>{{"Tarnwick Downloader", "<dir>"},
                                                  {"Tarnwick Downloader/logs", "<dir>"},
                                                  {"Tarnwick Downloader/logs/today.log", "file"}}));
}

TEST_F(Unattended, WizardOverAnEarlierInstallStartsFromItsFolders) {
    const std::string defaultFolder =
        (home_ / ".local/share/Brindle/Tarnwick Online/Tarnwick Downloader").string();
    const std::string defaultMatchMaker = "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker";
    const std::string defaultGame = "C:\\Program Files\\Marshkin\\Tarnwick";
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        fs::remove_all(home_ / ".config");
        fs::remove_all(home_ / ".local/share/applications");
        fs::remove_all(home_ / "Desktop");
        install_ = c.folder;
        if (!c.args.empty()) {
            std::vector<std::string> args = c.args;
            args.push_back("--no-start");
            const TRun run = Install(args);
            ASSERT_EQ(run.Status, 0) << run.Err;
        }
        if (c.after) c.after();

        TForm1 form(Settings());
        EXPECT_EQ(form.Edit1.text().toStdString(), c.found ? c.folder.string() : defaultFolder);
        EXPECT_EQ(form.Edit2.text().toStdString(), c.matchMaker);
        EXPECT_EQ(form.Edit3.text().toStdString(), c.game);
    }
}

TEST_F(Unattended, WizardTakesUpTheFoldersOfTheInstallFolderTheUserChose) {
    ASSERT_EQ(Install({"--no-start", "--matchmaker", "/opt/mm", "--game", "/opt/game"}).Status, 0);
    fs::remove(install_ / "install.record");
    TForm1 form(Settings());
    form.show();
    ASSERT_NE(form.Edit1.text().toStdString(), install_.string());
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    form.Edit1.setText(QString::fromStdString(install_.string()));
    QTest::mouseClick(&form.Button3, Qt::LeftButton);
    EXPECT_EQ(form.Edit2.text(), "/opt/mm");
    EXPECT_EQ(form.Edit3.text(), "/opt/game");

    // Back to another folder: what the user typed stays, the rest follows the folder.
    QTest::mouseClick(&form.Button6, Qt::LeftButton);
    form.Edit3.clear();
    QTest::keyClicks(&form.Edit3, "typed");
    form.Edit1.setText(QString::fromStdString((home_ / "elsewhere").string()));
    QTest::mouseClick(&form.Button3, Qt::LeftButton);
    EXPECT_EQ(form.Edit2.text(), "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker");
    EXPECT_EQ(form.Edit3.text(), "typed");
}

TEST_F(Unattended, InstallsFromAnHttpsServerTrustingTheConfiguredAuthority) {
    const TTestCertificates certificates((home_ / "ca.pem").string());
    const auto reply = [](const std::string& body) {
        TTlsReply r;
        r.Bytes =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return r;
    };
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
        TTlsTestServer server(certificates, c.cert, script);
        TSetupSettings settings = Settings();
        settings.Server = server.Url("/");
        settings.CaFile = (home_ / "ca.pem").string();
        const TRun run = Install({"--no-start"}, settings);
        EXPECT_EQ(run.Status, c.status) << run.Err;
        EXPECT_NE(run.Err.find(c.error), std::string::npos) << run.Err;
        EXPECT_EQ(fs::exists(install_ / "install.record"), c.status == 0);
        const std::vector<std::string> requests = server.Requests();
        if (c.status == 0) {
            ASSERT_EQ(requests.size(), 4u);
            EXPECT_TRUE(requests[0].starts_with("GET /tarnwick_downloader_xp/latest/files.twk "))
                << requests[0];
        }
    }
}

// The program itself, with no display at all.
TEST_F(Unattended, ProgramRunsWithoutADisplayAndExitsByOutcome) {
    const fs::path conf = home_ / "setup.conf";
    WriteFile(conf, "server = " + Server.Server() + "\narchive_password = " + kPassword +
                        "\nengine_public_key = " + payload_->PublicKey + "\n");
    const std::string program = std::string(TWK_BINARY_DIR) + "/bin/tarnwick-setup";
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
    EXPECT_EQ(status("--unattended --mode slow"), 2);
    EXPECT_EQ(status("--unattended --no-start --dir '" + install_.string() + "'"), 0)
        << ReadFile(home_ / "out");
    EXPECT_TRUE(fs::exists(install_ / "install.record"));
    Server.Serve(kEnginePath, TServedFile::Status404());
    EXPECT_EQ(status("--unattended --no-start --dir '" + install_.string() + "'"), 1);
    EXPECT_NE(ReadFile(home_ / "out").find("404 Not Found"), std::string::npos);
    EXPECT_EQ(status("--uninstall --unattended --dir '" + install_.string() + "'"), 0)
        << ReadFile(home_ / "out");
    EXPECT_FALSE(fs::exists(home_ / "nested"));
}

} // namespace
