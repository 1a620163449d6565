// The whole set-up without a window against a plain HTTP server on 127.0.0.1, on the system it
// runs on: the archive made by zip, both files signed by minisign, served by Python's
// http.server; then the uninstall. And the command line that asks for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Shell.h"
#include "platform/SystemTraits.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"
#include "tests/setup/TreeListing.h"
#include "tests/setup/WindowsPeers.h"
#include "wizard/EarlierInstall.h"
#include "wizard/InstallRecord.h"
#include "wizard/SetupFiles.h"
#include "wizard/TSetupSteps.h"
#include "wizard/Unattended.h"

namespace {

namespace fs = std::filesystem;
using testfiles::ReadFile;
using testfiles::WriteFile;

// The zip password for the served archive. The settings hand the same value to the set-up, and the
// first failure case swaps it for another.
constexpr char kPassword[] = "Zo_Qy-hqk3g";
// The served engine's whole content. The install must bring exactly these bytes, and the failure
// cases swap them for others after signing.
constexpr char kEngine[] = "MZ the engine";
// The folder under the served root that holds both files and their signatures.
constexpr char kLatest[] = "tarnwick_downloader_xp/latest";

// Wraps a path in single quotes for the shell line, so a space in the temporary folder's path does
// not split it into two words.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The served files and the server, made once for the test program.
class TServedSetup {
public:
    // Builds everything in one temporary folder: the tree to pack, the engine, then one shell line
    // that zips and signs, then the server. The server starts even when the shell line failed, and
    // SetUp reports each of the two on its own.
    TServedSetup() {
        const std::string root = folder_.path().string();
        latest_ = root + "/www/" + kLatest;
        fs::create_directories(latest_);
        WriteFile(root + "/tree/readme.txt", "hello\n");
        WriteFile(root + "/tree/sub/inner.txt", "inner\n");
        WriteFile(latest_ + "/downloader.exe", kEngine);
        const std::string key = Quoted(root + "/k.key");
        // The tools are chained with &&, so the first one that fails stops the rest and makes the
        // status non-zero. minisign -G -W makes a key pair with no password on the secret key, so
        // no prompt waits. -t sets the trusted comment, and 'files 1.0' is what the registry test
        // later reads back as the display version.
        const std::string cmd =
            "cd " + Quoted(root + "/tree") + " && zip -q -r -X -P " + kPassword + " " +
            Quoted(latest_ + "/files.twk") + " readme.txt sub && minisign -G -W -p " +
            Quoted(root + "/k.pub") + " -s " + key + " && minisign -S -s " + key + " -m " +
            Quoted(latest_ + "/files.twk") + " -t 'files 1.0' && minisign -S -s " + key + " -m " +
            Quoted(latest_ + "/downloader.exe") + " -t engine";
        // Standard input from /dev/null keeps any tool from waiting on the terminal, and all
        // output is dropped. Made is true only for exit status 0.
        Made = testsys::Shell("{ " + cmd + "; } </dev/null >/dev/null 2>&1") == 0;
        // A minisign public key file holds a comment line and then the key, so the second getline
        // leaves only the key in PublicKey.
        std::istringstream lines(ReadFile(root + "/k.pub"));
        std::getline(lines, PublicKey);
        std::getline(lines, PublicKey);
        // Port 0 lets the system choose a free port. -u keeps the server's output unbuffered, so
        // its first line arrives while the server runs.
        server_ = std::make_unique<testsys::TBackgroundCommand>(
            "python3 -u -m http.server 0 --bind 127.0.0.1 --directory " + Quoted(root + "/www"));
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        const std::string line = server_->FirstLine();
        const size_t port = line.find(" port ");
        if (port != std::string::npos)
            Server = "127.0.0.1:" + line.substr(port + 6, line.find(' ', port + 6) - port - 6);
    }

    // Tests that tamper with the engine write to this file and must write kEngine back, since
    // every test of the suite shares the served files.
    std::string EngineFile() const { return latest_ + "/downloader.exe"; }

    bool Made = false;
    std::string PublicKey;
    std::string Server; // empty when the server did not start

private:
    // Owns the served tree and the keys. It is declared before server_, so it is destroyed after
    // the server has stopped.
    testfiles::TempFolder folder_;
    std::string latest_;
    std::unique_ptr<testsys::TBackgroundCommand> server_;
};

// Each test gets its own temporary folder, reached through Path, for the install, the home and the
// log. The served files and the server are shared through served_.
class UnattendedRun : public testfiles::TempFolderTest {
protected:
    // Runs once before the suite's first test, so zip, minisign and the server run once.
    // TearDownTestSuite stops the server after the last test.
    static void SetUpTestSuite() { served_ = std::make_unique<TServedSetup>(); }
    static void TearDownTestSuite() { served_.reset(); }

    // Stops each test at once when the shared set-up failed, naming the part that failed, rather
    // than letting every install fail on its own.
    void SetUp() override {
        ASSERT_TRUE(served_->Made) << "zip or minisign failed";
        ASSERT_FALSE(served_->Server.empty()) << "the HTTP server did not start";
        // Points the settings at the shared server, with the archive password and the public key
        // made by minisign.
        settings_ = {served_->Server, kPassword, served_->PublicKey, {}};
    }

    // The line's install folder in the form the set-up uses.
    TCommandLine Line(std::vector<std::string> args) const {
        // Every line gets --dir with the test's own install folder, so ParseCommandLine returns it
        // in the resolved form the set-up uses. Tests compare against that Dir, not against
        // Path("install").
        args.insert(args.end(), {"--dir", Path("install")});
        const std::optional<TCommandLine> line = ParseCommandLine(args);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. On a parse failure the caller gets a default TCommandLine.
        EXPECT_TRUE(line && line->Error.empty());
        return line.value_or(TCommandLine{});
    }

    // Runs one unattended dial-up install with --no-start into the test's folder against
    // settings_. It returns the exit status, and err receives what the run wrote to its error
    // stream.
    int Install(std::string& err) {
        std::ostringstream out, errors;
        const int status = RunUnattendedInstall(
            Line({"--unattended", "--no-start", "--mode", "dialup"}), settings_, out, errors, log_);
        err = errors.str();
        return status;
    }

    static inline std::unique_ptr<TServedSetup> served_;
    // On Linux the desktop and the set-up's own folders lie in a home of the test's own.
    testsys::ScopedEnv home_{"HOME", Path("home")};
    // With these three unset for the test, the set-up's configuration, data and cache folders
    // follow the test's HOME instead of the runner's.
    testsys::ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
    testsys::ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
    testsys::ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
    // The set-up's log in the test folder. The failure cases read it back to see what the run
    // removed.
    TSetupLog log_{Path("setup.log")};
    TSetupSettings settings_;
};

TEST_F(UnattendedRun, InstallsThenUninstallsKeepingWhatTheUserAdded) {
    std::string err;
    ASSERT_EQ(Install(err), exInstalled) << err;
    // The resolved install folder, in the form the set-up writes into shortcuts and messages.
    const std::string folder = Line({"--unattended"}).Dir;
    auto installed = TreeListing(Path("install"));
    // The record, the copied uninstaller and its folder are taken out of the listing, each
    // required exactly once. The comparison below then covers only the unpacked files, the engine
    // and the written settings.
    ASSERT_EQ(installed.erase("install.record"), 1u);
    // The uninstall entry's program, copied in so that it outlives the downloaded set-up.
    const std::string uninstaller = std::string("uninstall/tarnwick-setup") + kProgramSuffix;
    ASSERT_EQ(installed.erase(uninstaller), 1u);
    ASSERT_EQ(installed.erase("uninstall"), 1u);
    // No --matchmaker or --game was given, so settings2.dat holds the two default folders, each
    // ended by CR LF.
    EXPECT_EQ(installed, (std::map<std::string, std::string>{
                             {"downloader.exe", kEngine},
                             {"readme.txt", "hello\n"},
                             {"settings2.dat", "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker"
                                               "\r\nC:\\Program Files\\Marshkin\\Tarnwick\r\n"},
                             {"sub", "<dir>"},
                             {"sub/inner.txt", "inner\n"},
                         }));

    // The dial-up shortcut on the desktop starts the engine in the install folder, and the
    // uninstall entry beside it leads the next run back here.
    const std::string desktop = GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY);
    const std::string shortcut = JoinPath(desktop, ShellLinkFileName("Tarnwick Downloader XP"));
    const std::string entry = JoinPath(desktop, ShellLinkFileName("Uninstall Tarnwick Downloader"));
    // The second check proves that ShellLinkStarts accepts only the engine, not just any file in
    // the folder.
    EXPECT_TRUE(ShellLinkStarts(shortcut, JoinPath(folder, "downloader.exe")));
    EXPECT_FALSE(ShellLinkStarts(shortcut, JoinPath(folder, "other.exe")));
    EXPECT_EQ(ShellLinkWorkingDir(shortcut), JoinPath(folder, ""));
    EXPECT_EQ(ShellLinkTarget(shortcut), JoinPath(folder, "downloader.exe"));
    EXPECT_EQ(ShellLinkTarget(entry), JoinPath(folder, uninstaller));
    // The uninstall entry is how the next run finds this install. After the uninstall below, it
    // must find none.
    EXPECT_EQ(EarlierInstallFolder(), folder);

    // A file the install did not record, in a folder it did record. The uninstall must keep it and
    // the folder holding it, and report it.
    WriteFile(Path("install/sub/mine.txt"), "the user's");
    std::ostringstream out, errors;
    EXPECT_EQ(RunUninstall(Line({"--uninstall", "--unattended"}), out, errors, log_), exInstalled)
        << errors.str();
    // Only the user's file and its folder remain. Every recorded file, the record and the
    // uninstaller are gone.
    EXPECT_EQ(TreeListing(Path("install")), (std::map<std::string, std::string>{
                                                {"sub", "<dir>"}, {"sub/mine.txt", "the user's"}}));
    EXPECT_NE(out.str().find(JoinPath(folder, "sub/mine.txt") + ": added since the install"),
              std::string::npos)
        << out.str();
    for (const std::string& link : {shortcut, entry})
        EXPECT_FALSE(fs::exists(link)) << link;
    EXPECT_EQ(EarlierInstallFolder(), std::nullopt);
}

TEST_F(UnattendedRun, AFailingStepEndsWithStatus1AndLeavesNothingOfTheRun) {
    // Each case changes one thing from a working install. An empty server or engine leaves that
    // part as served.
    const struct {
        const char* what;
        std::string password, server, engine;
        const char* message;
        bool unpacked; // the first step got through, and its files were taken away again
    } cases[] = {
        // A wrong password fails the check byte, or now and then the CRC behind it.
        {"wrong password", "not the password", "", "", "files.twk", false},
        {"no server", kPassword, "127.0.0.1:1", "", "Cannot download files.twk", false},
        {"engine changed after signing", kPassword, "", "MZ another engine", "downloader.exe",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no install folder and no log, so every log line comes from this
        // case's run.
        fs::remove_all(Path("install"));
        fs::remove(Path("setup.log"));
        settings_.ArchivePassword = c.password;
        if (!c.server.empty()) settings_.Server = c.server;
        // Replacing the engine after signing makes its signature check fail while the archive
        // still downloads and unpacks.
        if (!c.engine.empty()) WriteFile(served_->EngineFile(), c.engine);
        std::string err;
        const int status = Install(err);
        // Both are put back before any check, so neither a later case nor a later test sees the
        // changed engine or server.
        WriteFile(served_->EngineFile(), kEngine);
        settings_.Server = served_->Server;

        EXPECT_EQ(status, exFailed);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(Path("install")));
        const std::string log = ReadFile(Path("setup.log"));
        const std::string folder = Line({"--unattended"}).Dir;
        // Only the third case unpacked files before failing. So only its log records readme.txt
        // and the folder being taken away again, and the other two must log neither.
        EXPECT_EQ(log.find("Removed " + JoinPath(folder, "readme.txt") + ", made by this run") !=
                      std::string::npos,
                  c.unpacked)
            << log;
        EXPECT_EQ(log.find("Removed " + folder + ", made by this run") != std::string::npos,
                  c.unpacked)
            << log;
    }
}

TEST_F(UnattendedRun, AFailedUpdateKeepsTheEarlierInstallWholeAndRecorded) {
    std::string err;
    ASSERT_EQ(Install(err), exInstalled) << err;
    // The second install downloads an engine that no longer matches its signature, so the update
    // fails.
    WriteFile(served_->EngineFile(), "MZ another engine");
    const int status = Install(err);
    WriteFile(served_->EngineFile(), kEngine);
    EXPECT_EQ(status, exFailed);
    EXPECT_EQ(ReadFile(Path("install/downloader.exe")), kEngine);
    EXPECT_TRUE(fs::exists(Path("install/readme.txt")));
    // The record names what is there now: the uninstall takes all of it.
    std::ostringstream out, errors;
    // An install folder that is gone afterwards shows that the record still lists every file left
    // there.
    EXPECT_EQ(RunUninstall(Line({"--uninstall", "--unattended"}), out, errors, log_), exInstalled)
        << errors.str();
    EXPECT_FALSE(fs::exists(Path("install")));
}

TEST_F(UnattendedRun, WindowsOnly_AFinishTheCodePageStopsLeavesTheUpdateRecorded) {
    if (!testsys::kWindows) GTEST_SKIP() << "the system's code page is UTF-8 here";
    std::string err;
    ASSERT_EQ(Install(err), exInstalled) << err;
    const std::string folder = Line({"--unattended"}).Dir;
    // The earlier install had no readme.txt: the update brings it.
    std::optional<TInstallRecord> earlier = LoadInstallRecord(folder);
    ASSERT_TRUE(earlier);
    std::erase_if(earlier->Files,
                  [](const TRecordedFile& file) { return file.Path == "readme.txt"; });
    WriteFile(JoinPath(folder, TInstallRecord::FileName), earlier->Text());
    fs::remove(Path("install/readme.txt"));

    // Runs the steps by hand, as the wizard does, so the run can stop after the settings step
    // fails with the new files already unpacked.
    TPXHTTP http;
    TQuarrier archive;
    ConfigureSetupComponents(http, archive, settings_);
    TSetupSteps steps(settings_, http, archive, log_);
    steps.FetchAndUnpack(folder);
    steps.DownloadEngine(folder);
    EXPECT_THROW(steps.WriteSettings(folder, "C:\\MM", "C:\\Jeux \u0151"), ESetupStepFailed);
    // "Exit Setup" at the failed step's question.
    steps.Abandon(folder);
    // Abandoning after that step must record readme.txt. Otherwise the uninstall below would leave
    // it behind, and the folder with it.
    const std::optional<TInstallRecord> record = LoadInstallRecord(folder);
    ASSERT_TRUE(record);
    EXPECT_TRUE(std::any_of(record->Files.begin(), record->Files.end(),
                            [](const TRecordedFile& file) { return file.Path == "readme.txt"; }));
    std::ostringstream out, errors;
    EXPECT_EQ(RunUninstall(Line({"--uninstall", "--unattended"}), out, errors, log_), exInstalled)
        << errors.str();
    EXPECT_FALSE(fs::exists(Path("install"))) << out.str();
}

TEST_F(UnattendedRun, WindowsOnly_TheInstallIsListedAmongInstalledProgramsUntilItsUninstall) {
    if (!testsys::kWindows) GTEST_SKIP() << "no list of installed programs outside Windows";
    std::string err;
    ASSERT_EQ(Install(err), exInstalled) << err;
    const std::string folder = Line({"--unattended"}).Dir;
    const std::string key = UninstallRegistrationKey(folder);
    const std::string subKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
    // The quotes keep a folder with spaces as one argument of the registered command. The quiet
    // form adds --unattended.
    const std::string uninstall = "\"" + JoinPath(folder, "uninstall/tarnwick-setup.exe") +
                                  "\" --uninstall --dir \"" + folder + "\"";
    // DisplayVersion matches the trusted comment given to minisign -t when the archive was signed.
    const std::map<std::string, std::string> strings = {
        {"DisplayName", "Tarnwick Downloader XP Live"},
        {"DisplayVersion", "files 1.0"},
        {"Publisher", "Brindle"},
        {"InstallLocation", folder},
        {"UninstallString", uninstall},
        {"QuietUninstallString", uninstall + " --unattended"},
        {"DisplayIcon", JoinPath(folder, "downloader.exe")},
    };
    for (const auto& [name, value] : strings)
        EXPECT_EQ(winpeer::RegistryString(subKey, name), value) << name;
    const std::optional<TInstallRecord> record = LoadInstallRecord(folder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->RegistryKeys, std::vector<std::string>{key});
    // EstimatedSize is the recorded files' total in KiB, rounded up: 1500 bytes gives (1500 +
    // 1023) / 1024 = 2.
    int64_t bytes = 0;
    for (const TRecordedFile& file : record->Files)
        bytes += file.Size;
    EXPECT_EQ(winpeer::RegistryNumber(subKey, "EstimatedSize"), (bytes + 1023) / 1024);
    // Both set to 1, so the entry offers only the uninstall.
    EXPECT_EQ(winpeer::RegistryNumber(subKey, "NoModify"), 1u);
    EXPECT_EQ(winpeer::RegistryNumber(subKey, "NoRepair"), 1u);
    // Another folder's install has a key of its own.
    EXPECT_NE(UninstallRegistrationKey(JoinPath(folder, "other")), key);

    std::ostringstream out, errors;
    EXPECT_EQ(RunUninstall(Line({"--uninstall", "--unattended"}), out, errors, log_), exInstalled)
        << errors.str();
    // After the uninstall the entry's values are gone.
    EXPECT_EQ(winpeer::RegistryString(subKey, "DisplayName"), std::nullopt);
    EXPECT_FALSE(fs::exists(Path("install")));
}

TEST_F(UnattendedRun, WindowsOnly_UninstallWhileTheEngineRunsRemovesNothingUntilItEnds) {
    if (!testsys::kWindows) GTEST_SKIP() << "Linux deletes a running program's file";
    std::string err;
    ASSERT_EQ(Install(err), exInstalled) << err;
    const std::string folder = Line({"--unattended"}).Dir;
    const std::string engineFile = JoinPath(folder, "downloader.exe");
    const std::string shortcut = JoinPath(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY),
                                          ShellLinkFileName("Tarnwick Downloader XP"));
    const std::string subKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                               UninstallRegistrationKey(folder);
    // The listing before any uninstall attempt, to prove that the attempts below change nothing.
    const auto installed = TreeListing(Path("install"));

    // Unattended: the message, status 1, and everything stays.
    {
        // Held with no sharing, the engine file cannot be deleted, as while it runs. The
        // unattended uninstall must fail with the message.
        winpeer::TExclusiveOpen engine(engineFile);
        ASSERT_TRUE(engine.Held());
        std::ostringstream out, errors;
        EXPECT_EQ(RunUninstall(Line({"--uninstall", "--unattended"}), out, errors, log_), exFailed);
        EXPECT_NE(errors.str().find("Tarnwick Downloader is running: close it first."),
                  std::string::npos)
            << errors.str();
    }
    // After the handle closes at the block's end, the folder, the shortcut and the registry entry
    // are all unchanged.
    EXPECT_EQ(TreeListing(Path("install")), installed);
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_TRUE(winpeer::RegistryString(subKey, "DisplayName"));

    // Interactive: "Try again" once the engine has ended removes the install.
    winpeer::TExclusiveOpen engine(engineFile);
    ASSERT_TRUE(engine.Held());
    std::vector<std::string> questions;
    // Answers every question yes. At the second, which must be the running-engine message, it
    // first checks that nothing was removed, then releases the file, so "Try again" finds the
    // engine ended.
    const auto confirm = [&](const std::string& question) {
        questions.push_back(question);
        if (questions.size() == 2) {
            EXPECT_EQ(TreeListing(Path("install")).size(), installed.size());
            engine.Release();
        }
        return true;
    };
    std::vector<std::string> reports;
    // Reports are only collected, not checked.
    const auto report = [&](const std::string& text, bool) { reports.push_back(text); };
    std::ostringstream out, errors;
    EXPECT_EQ(RunUninstall(Line({"--uninstall"}), out, errors, log_, confirm, report), exInstalled);
    ASSERT_EQ(questions.size(), 2u);
    // rfind at position 0 checks that the question starts with the message.
    EXPECT_EQ(questions[1].rfind("Tarnwick Downloader is running: close it first.", 0), 0u)
        << questions[1];
    EXPECT_FALSE(fs::exists(Path("install")));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_FALSE(winpeer::RegistryString(subKey, "DisplayName"));
}

TEST(CommandLine, OptionsAndUsageErrors) {
    // wizard true means ParseCommandLine returns nothing, so the window starts. Otherwise Error
    // must hold the given part, or be empty when none is given.
    const struct {
        std::vector<std::string> args;
        bool wizard;       // not a command line: the wizard starts
        std::string error; // part of the usage error, or empty
    } cases[] = {
        {{}, true, ""},
        {{"-platform", "offscreen"}, true, ""},
        {{"--unattended"}, false, ""},
        {{"--unattended", "--dir", "/x", "--mode", "dialup", "--no-start"}, false, ""},
        {{"--uninstall", "--unattended", "--dir=/x"}, false, ""},
        {{"--help"}, false, ""},
        {{"--dir", "/x"}, false, "need --unattended"},
        {{"--unattended", "--mode", "fast"}, false, "--mode takes broadband or dialup"},
        {{"--unattended", "--dir"}, false, "--dir needs a value"},
        {{"--unattended", "--bogus"}, false, "unknown option \"--bogus\""},
        {{"--unattended", "--no-start=yes"}, false, "--no-start takes no value"},
        {{"--uninstall", "--game", "/g"}, false, "--game is an option of the install"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + ' ';
        SCOPED_TRACE(shown);
        const std::optional<TCommandLine> line = ParseCommandLine(c.args);
        ASSERT_EQ(!line, c.wizard);
        if (!line) continue;
        if (c.error.empty())
            EXPECT_EQ(line->Error, "");
        else
            EXPECT_NE(line->Error.find(c.error), std::string::npos) << line->Error;
    }
    // A relative --dir becomes absolute against the current folder, normalised and without its
    // trailing slash. dialup gives Broadband false.
    const TCommandLine line =
        *ParseCommandLine({"--unattended", "--dir", "rel/x/", "--mode", "dialup", "--no-start"});
    EXPECT_EQ(line.Dir, (fs::current_path() / "rel/x").lexically_normal().string());
    EXPECT_FALSE(line.Broadband);
    EXPECT_TRUE(line.NoStart);
}

} // namespace
