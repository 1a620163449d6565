// The whole wizard against a local download server: the archive made by zip with an
// encrypted password, the engine signed by minisign, every page clicked through.
#include <QTest>
#include <chrono>
#include <deque>
#include <sys/stat.h>
#include <thread>

#include "DownloadServer.h"
#include "WizardFixture.h"
#include "tests/archive/ExtractFixtures.h"
#include "wizard/Application.h"
#include "wizard/QtEventBridge.h"
#include "wizard/QtPrompts.h"

namespace fs = std::filesystem;

namespace {

constexpr char kArchivePath[] = "/tarnwick_downloader_xp/latest/files.twk";
constexpr char kEnginePath[] = "/tarnwick_downloader_xp/latest/downloader.exe";
constexpr char kSignaturePath[] = "/tarnwick_downloader_xp/latest/downloader.exe.minisig";
constexpr char kServerProblem[] =
    "There seems to be a problem with the server, please try again later";

// The password as the settings file holds it, and as zip takes it: Windows-1252 bytes.
constexpr char kPassword[] = "Zo_Qy€hqk¥_pass";
constexpr char kPasswordCp1252[] = "Zo_Qy\x80hqk\xA5_pass";

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Run(const std::string& command) {
    EXPECT_EQ(std::system(("(" + command + ") </dev/null >/dev/null 2>&1").c_str()), 0) << command;
    return command;
}

// Bytes that deflate cannot shrink, so the archive is larger than they are.
std::string Noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// What the server offers, made once: an installation tree zipped with the password, an
// engine that records how it was started, and the engine's signatures.
struct TPayload {
    fs::path Dir;
    fs::path Tree;
    std::string Archive;
    std::string Engine;
    std::string Signature;
    std::string OtherKeySignature;
    std::string PublicKey;

    TPayload() : Dir(fs::temp_directory_path() / ("twk-payload-" + std::to_string(::getpid()))) {
        fs::remove_all(Dir);
        Tree = Dir / "tree";
        WriteFile(Tree / "readme.txt", "Tarnwick Downloader XP Live\r\n");
        WriteFile(Tree / "data/maps/level1.dat", Noise(12000, 1));
        WriteFile(Tree / "data/sounds/click.wav", Noise(700, 2) + std::string(300, '\0'));
        fs::create_directories(Tree / "logs");
        const std::string tree = "cd '" + Tree.string() + "' && ";
        EXPECT_EQ(fixtures::MakeArchiveRefusingWrongPasswords(
                      tree + "zip -q -r -X -P '" + kPasswordCp1252 + "' ../files.twk .",
                      (Dir / "files.twk").string()),
                  0);
        Archive = ReadFile(Dir / "files.twk");

        Engine = "#!/bin/sh\n"
                 "{ pwd; cat settings2.dat; } > \"$HOME/engine.$$\"\n"
                 "mv \"$HOME/engine.$$\" \"$HOME/engine\"\n";
        WriteFile(Dir / "downloader.exe", Engine);
        const std::string dir = "cd '" + Dir.string() + "' && ";
        Run(dir + "minisign -G -W -p a.pub -s a.key && minisign -G -W -p b.pub -s b.key");
        Run(dir + "minisign -S -s a.key -m downloader.exe -t 'file:downloader.exe'");
        Signature = ReadFile(Dir / "downloader.exe.minisig");
        Run(dir + "minisign -S -s b.key -m downloader.exe -x other.minisig");
        OtherKeySignature = ReadFile(Dir / "other.minisig");
        std::istringstream pub(ReadFile(Dir / "a.pub"));
        std::getline(pub, PublicKey);
        std::getline(pub, PublicKey);
    }
    ~TPayload() { fs::remove_all(Dir); }
};

struct TGaugeTexts {
    QString Gauge1, Gauge2;
    bool operator==(const TGaugeTexts&) const = default;
};

// The wizard with the Qt bridge and prompts of the program, in a working folder of its own,
// against a download server; message boxes are answered and recorded.
class SetupSteps : public WizardFixture {
protected:
    static void SetUpTestSuite() { payload_ = std::make_unique<TPayload>(); }
    static void TearDownTestSuite() { payload_.reset(); }

    SetupSteps() : install_(home_ / "nested" / "Tarnwick Downloader") {
        oldDir_ = fs::current_path();
        fs::current_path(home_);
        previousBoxHook_ = SetMessageBoxHook([this](const TMessageBoxRequest& box) {
            Boxes.push_back(box);
            if (Answers.empty()) return QMessageBox::Ok;
            const QMessageBox::StandardButton answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
        previousInputHook_ = SetInputBoxHook([this](const TInputBoxRequest& box) {
            Inputs.push_back(box);
            return TypedPassword;
        });
        Serve(TServedFile::Whole(payload_->Archive), TServedFile::Whole(payload_->Engine),
              TServedFile::Whole(payload_->Signature));
        MakeForm(Server.Server());
    }
    ~SetupSteps() override {
        SetMessageBoxHook(previousBoxHook_);
        SetInputBoxHook(previousInputHook_);
        fs::current_path(oldDir_);
    }

    void MakeForm(const std::string& server, const std::string& password = kPassword) {
        Form = std::make_unique<TForm1>(TSetupSettings{server, password, payload_->PublicKey});
        Form->Edit1.setText(QString::fromStdString(install_.string()));
        auto progress = Form->PXHTTP1.OnPacketRecvd;
        Form->PXHTTP1.OnPacketRecvd = [this, progress](VOzararivu* sender) {
            if (BeforeChunk) BeforeChunk();
            progress(sender);
            Chunks.push_back({Form->Gauge1.Text(), Form->Gauge2.Text()});
            if (!HoldPieces) Server.Release();
        };
        Form->show();
    }

    void Serve(TServedFile archive, TServedFile engine, TServedFile signature) {
        Server.Serve(kArchivePath, std::move(archive));
        Server.Serve(kEnginePath, std::move(engine));
        Server.Serve(kSignaturePath, std::move(signature));
    }

    // Clicks a button the user can reach: on a shown page, enabled.
    static void Click(QPushButton& button) {
        ASSERT_TRUE(button.isVisible()) << button.objectName().toStdString();
        ASSERT_TRUE(button.isEnabled()) << button.objectName().toStdString();
        QTest::mouseClick(&button, Qt::LeftButton);
    }

    // Page 1 to page 3, then "Start UnTWK".
    void Unpack() {
        Click(Form->Button2);
        Click(Form->Button3);
        Click(Form->Button7);
    }
    // From page 3 after the unpack, "Next ->" and "Download latest engine".
    void DownloadEngine() {
        Click(Form->Button5);
        Click(Form->Button10);
    }
    // Page 4 shown as it is after a completed unpack.
    void ShowEnginePage() {
        fs::create_directories(install_);
        Form->Button6.setEnabled(false);
        Form->Button7.setEnabled(false);
        Form->Button5.setEnabled(true);
        Form->GroupBox1.hide();
        Form->GroupBox4.show();
    }

    void ExpectServerProblemAndEnd() {
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Title, "Tarnwick Downloader Setup");
        EXPECT_EQ(Boxes[0].Text, kServerProblem);
        EXPECT_EQ(Boxes[0].Buttons, QMessageBox::Ok);
        EXPECT_EQ(ExitCode, 0);
    }

    // Every file and folder below root, with its bytes ("<dir>" for a folder).
    static std::map<std::string, std::string> Listing(const fs::path& root) {
        std::map<std::string, std::string> listing;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = fs::relative(entry.path(), root).string();
            listing[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
        }
        return listing;
    }

    static inline std::unique_ptr<TPayload> payload_;
    TQtEventBridge bridge_;
    TQtPrompts prompts_;
    TDownloadServer Server;
    fs::path install_;
    std::vector<TMessageBoxRequest> Boxes;
    // Answers to the next message boxes, in order; OK once they run out.
    std::deque<QMessageBox::StandardButton> Answers;
    // The input boxes asked, and what the user types into each (nothing: Cancel).
    std::vector<TInputBoxRequest> Inputs;
    std::optional<QString> TypedPassword;
    // The gauges' texts after each received chunk, and a step to run before each.
    std::vector<TGaugeTexts> Chunks;
    std::function<void()> BeforeChunk;
    // Keeps the server from sending further pieces: a transfer that hangs.
    bool HoldPieces = false;

private:
    fs::path oldDir_;
    TMessageBoxHook previousBoxHook_;
    TInputBoxHook previousInputHook_;
};

TEST_F(SetupSteps, ClickingThroughEveryPageInstallsTheFilesAndStartsTheEngine) {
    WriteFile(home_ / "data.twk", "left over from an earlier run");
    Unpack();
    // The install folder's parent did not exist: the extraction made the whole path.
    EXPECT_EQ(Listing(install_), Listing(payload_->Tree));
    EXPECT_FALSE(fs::exists(home_ / "data.twk"));
    EXPECT_TRUE(Form->Button5.isEnabled());
    EXPECT_FALSE(Form->Button6.isEnabled());
    EXPECT_FALSE(Form->Button7.isEnabled());

    DownloadEngine();
    const fs::path engine = install_ / "downloader.exe";
    EXPECT_EQ(ReadFile(engine), payload_->Engine);
    EXPECT_EQ(fs::status(engine).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_FALSE(Form->Button10.isVisible());
    EXPECT_TRUE(Form->Gauge1.isVisible());
    EXPECT_FALSE(Form->Button9.isEnabled());
    EXPECT_TRUE(Form->Button8.isEnabled());

    Click(Form->Button8);
    Click(Form->Button11);
    Click(Form->Button13);
    const std::string settings = "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker\r\n"
                                 "C:\\Program Files\\Marshkin\\Tarnwick\r\n";
    EXPECT_EQ(ReadFile(install_ / "settings2.dat"), settings);
    EXPECT_TRUE(fs::exists(home_ / ".config/autostart/Tarnwick Downloader XP.desktop"));
    EXPECT_EQ(ExitCode, 0);
    // The engine records its working folder and the settings it found there.
    const fs::path record = home_ / "engine";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(record), install_.string() + "\n" + settings);

    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Server.RequestedPaths(),
              (std::vector<std::string>{kArchivePath, kEnginePath, kSignaturePath}));
}

TEST_F(SetupSteps, GaugesFollowEachChunkClampedByThePreviousMaximum) {
    const std::string& archive = payload_->Archive;
    ASSERT_GT(archive.size(), 10000u);
    const std::vector<std::string> thirds = {archive.substr(0, 4000), archive.substr(4000, 4000),
                                             archive.substr(8000)};
    const struct {
        const char* what;
        TServedFile archive;
        std::vector<QString> archiveChunks; // Gauge2 after each chunk
        QString engineStart;                // Gauge1 when the engine's first chunk arrives
        QString engineEnd;                  // Gauge1 after the engine, which comes in one chunk
    } cases[] = {
        {"one chunk above 10000 bytes", TServedFile::Whole(archive), {"0%"}, "0%", "100%"},
        // The first chunk's 5000 bytes are clamped to the old maximum, 100, of 12 kB.
        {"two chunks",
         {"200 OK", true, {archive.substr(0, 5000), archive.substr(5000)}},
         {"0%", "100%"},
         "100%",
         "100%"},
        // The maximum stays 0, so the engine's one chunk is clamped to 0 as well.
        {"no Content-Length", {"200 OK", false, thirds}, {"0%", "0%", "0%"}, "0%", "0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install_);
        Server.Serve(kArchivePath, c.archive);
        MakeForm(Server.Server());
        Chunks.clear();
        Unpack();
        ASSERT_TRUE(Form->Button5.isEnabled());
        std::vector<QString> shown;
        for (const TGaugeTexts& chunk : Chunks) {
            EXPECT_EQ(chunk.Gauge1, chunk.Gauge2);
            shown.push_back(chunk.Gauge2);
        }
        EXPECT_EQ(shown, c.archiveChunks);

        std::optional<QString> engineStart;
        BeforeChunk = [&] {
            if (!engineStart) engineStart = Form->Gauge1.Text();
        };
        DownloadEngine();
        BeforeChunk = nullptr;
        EXPECT_EQ(engineStart, c.engineStart);
        EXPECT_EQ(Form->Gauge1.Text(), c.engineEnd);
        EXPECT_TRUE(Form->Button8.isEnabled());
    }
}

TEST_F(SetupSteps, UnreachableServerOnEitherButtonShowsTheMessageAndEnds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    const std::string nobody = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "Download latest engine" : "Start UnTWK");
        Boxes.clear();
        ExitCode.reset();
        MakeForm(nobody);
        if (engine) {
            ShowEnginePage();
            Click(Form->Button10);
        } else {
            Unpack();
        }
        ExpectServerProblemAndEnd();
        EXPECT_FALSE(fs::exists(home_ / "data.twk"));
        EXPECT_TRUE(!fs::exists(install_) || fs::is_empty(install_));
    }
}

TEST_F(SetupSteps, EngineWithoutAGoodSignatureIsNeverStored) {
    std::string alteredComment = payload_->Signature;
    alteredComment.replace(alteredComment.find("file:downloader.exe"), 5, "file=");
    const struct {
        const char* what;
        TServedFile engine, signature;
    } cases[] = {
        {"altered engine", TServedFile::Whole(payload_->Engine + "rm -rf ~\n"),
         TServedFile::Whole(payload_->Signature)},
        {"signed with another key", TServedFile::Whole(payload_->Engine),
         TServedFile::Whole(payload_->OtherKeySignature)},
        {"altered trusted comment", TServedFile::Whole(payload_->Engine),
         TServedFile::Whole(alteredComment)},
        {"no signature on the server",
         TServedFile::Whole(payload_->Engine),
         {"404 Not Found", true, {"<html><body>Not Found</body></html>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes.clear();
        ExitCode.reset();
        Serve(TServedFile::Whole(payload_->Archive), c.engine, c.signature);
        MakeForm(Server.Server());
        ShowEnginePage();
        Click(Form->Button10);
        ExpectServerProblemAndEnd();
        EXPECT_FALSE(fs::exists(install_ / "downloader.exe"));
        EXPECT_FALSE(Form->Button8.isEnabled());
    }
}

TEST_F(SetupSteps, ErrorPageInsteadOfTheArchiveIsReportedAndLeavesOnlyExitSetup) {
    const std::string page = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    Server.Serve(kArchivePath, {"500 Internal Server Error", true, {page}});
    Unpack();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Title, "Tarnwick Downloader Setup");
    EXPECT_EQ(Boxes[0].Text.toStdString(),
              "Quarrier1: Invalid archive file. - Native error: 00035.");
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(ReadFile(home_ / "data.twk"), page);
    EXPECT_TRUE(Form->GroupBox3.isVisible());
    EXPECT_FALSE(Form->Button5.isEnabled());
    EXPECT_FALSE(Form->Button6.isEnabled());
    EXPECT_FALSE(Form->Button7.isEnabled());
    EXPECT_TRUE(Form->Button15.isEnabled());
    EXPECT_FALSE(ExitCode.has_value());
}

TEST_F(SetupSteps, ExitSetupThenYesDuringASlowTransferEndsAtOnce) {
    const std::string engine = payload_->Engine + std::string(100000, '#');
    Server.Serve(kEnginePath, {"200 OK", true, {engine.substr(0, 1000), engine.substr(1000)}});
    HoldPieces = true;
    // The end is observed, then the transfer is aborted so that the test can go on.
    std::vector<std::pair<int, int>> ends; // exit code, body bytes received by then
    SetProcessEndHook([&](int code) {
        ends.emplace_back(code, Form->PXHTTP1.BytesRecvd);
        Form->PXHTTP1.Abort();
    });
    BeforeChunk = [this] {
        QTimer::singleShot(0, Form.get(), [this] {
            Click(Form->Button15);
            Click(Form->Form2.Button1);
        });
        BeforeChunk = nullptr;
    };
    ShowEnginePage();
    Click(Form->Button10);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front(), std::make_pair(0, 1000));
    EXPECT_FALSE(fs::exists(install_ / "downloader.exe"));
}

TEST_F(SetupSteps, ArchiveQuestionsAreAskedInTheWizardsBoxes) {
    // A folder where the readme belongs: the readme cannot be written.
    fs::create_directories(install_ / "readme.txt");
    Answers = {QMessageBox::Retry, QMessageBox::Ignore};
    Unpack();
    ASSERT_EQ(Boxes.size(), 2u) << "Retry asks again for the same entry";
    for (const TMessageBoxRequest& box : Boxes) {
        EXPECT_EQ(box.Title, "Tarnwick Downloader Setup");
        EXPECT_EQ(box.Buttons, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        EXPECT_EQ(box.Text, Boxes[0].Text);
    }
    EXPECT_EQ(ReadFile(install_ / "data/maps/level1.dat"),
              ReadFile(payload_->Tree / "data/maps/level1.dat"));
    EXPECT_TRUE(Form->Button5.isEnabled());
    EXPECT_FALSE(fs::exists(home_ / "data.twk"));
}

TEST_F(SetupSteps, WrongPasswordAsksForOneUntilTheRightOneOrCancel) {
    const struct {
        const char* what;
        std::optional<QString> typed;
        size_t asked;
        bool extracted;
    } cases[] = {
        // Typed as UTF-8, taken as the Windows-1252 bytes the archive was made with.
        {"the right password", QString::fromUtf8(kPassword), 1, true},
        {"cancelled", std::nullopt, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install_);
        Inputs.clear();
        TypedPassword = c.typed;
        MakeForm(Server.Server(), "not the password");
        Unpack();
        ASSERT_EQ(Inputs.size(), c.asked);
        EXPECT_TRUE(Inputs[0].Caption.startsWith("Password for \""))
            << Inputs[0].Caption.toStdString();
        EXPECT_EQ(Inputs[0].Prompt, "Enter password: ");
        EXPECT_TRUE(Inputs[0].Secret);
        EXPECT_EQ(fs::exists(install_ / "readme.txt"), c.extracted);
        EXPECT_TRUE(Form->Button5.isEnabled());
        EXPECT_FALSE(fs::exists(home_ / "data.twk"));
    }
}

} // namespace
