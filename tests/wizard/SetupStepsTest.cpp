// The whole wizard against a local download server: the archive made by zip with an
// encrypted password, the engine signed by minisign, every page clicked through.
#include <QTest>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <linux/fs.h>
#include <span>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

#include "DownloadServer.h"
#include "SetupPayload.h"
#include "WizardFixture.h"
#include "wizard/InstallRecord.h"
#include "wizard/Unattended.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtEventBridge.h"
#include "wizard/qt/QtPrompts.h"

namespace fs = std::filesystem;

namespace {

using namespace setup_payload;

struct TGaugeTexts {
    QString Gauge1, Gauge2;
    bool operator==(const TGaugeTexts&) const = default;
};

// A way for a step to fail, and the default button of its box.
struct TDefaultAnswerCase {
    const char* what;
    std::function<void()> arrange;
    QMessageBox::StandardButton expected;
    bool engineStep = false;
};

// A way for the set-up to fail, and what the box must say.
struct TFailedStepCase {
    const char* what;
    std::function<void()> arrange;
    std::string message; // the box's first line
};

const std::string kErrorPage = "<html><body><h1>Not Found</h1></body></html>";

// One stored entry of one byte whose directory record declares 2^50 bytes.
const std::string kHugeEntryScript =
    "python3 -c '\n"
    "import struct, sys, zlib\n"
    "name, data = b\"huge.bin\", b\"x\"\n"
    "crc = zlib.crc32(data)\n"
    "ext = struct.pack(\"<HHQQ\", 1, 16, 1, 1)\n"
    "local = struct.pack(\"<IHHHHHIIIHH\", 0x04034b50, 45, 0, 0, 0, 0, crc, 0xFFFFFFFF,\n"
    "    0xFFFFFFFF, len(name), len(ext)) + name + ext + data\n"
    "ext = struct.pack(\"<HHQQ\", 1, 16, 1 << 50, 1)\n"
    "central = struct.pack(\"<IHHHHHHIIIHHHHHII\", 0x02014b50, 45, 45, 0, 0, 0, 0, crc,\n"
    "    0xFFFFFFFF, 0xFFFFFFFF, len(name), len(ext), 0, 0, 0, 0, 0) + name + ext\n"
    "end = struct.pack(\"<IHHHHIIH\", 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)\n"
    "sys.stdout.buffer.write(local + central + end)\n"
    "'";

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
            if (OnBox) OnBox();
            // A default that asks for the same failure again ends the run here, not never.
            if (TakeDefaults) return Boxes.size() > kLoopGuard ? QMessageBox::Abort : box.Default;
            // Without a planned answer a failed step is left with "Exit Setup".
            if (Answers.empty())
                return box.Buttons.testFlag(QMessageBox::Abort) ? QMessageBox::Abort
                                                                : QMessageBox::Ok;
            const QMessageBox::StandardButton answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
        previousInputHook_ = SetInputBoxHook([this](const TInputBoxRequest& box) {
            Inputs.push_back(box);
            return std::optional<QString>();
        });
        ServeGoodFiles();
        MakeForm(Server.Server());
    }
    ~SetupSteps() override {
        SetMessageBoxHook(previousBoxHook_);
        SetInputBoxHook(previousInputHook_);
        fs::current_path(oldDir_);
    }

    void MakeForm(const std::string& server, const std::string& password = kPassword,
                  std::string publicKey = payload_->PublicKey) {
        Form = std::make_unique<TForm1>(TSetupSettings{server, password, std::move(publicKey), {}});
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
    void ServeSignedArchive(const std::string& bytes) {
        Server.Serve(kArchivePath, TServedFile::Whole(bytes));
        Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->SignedByPublisher(bytes)));
    }
    void ServeGoodFiles() {
        Serve(TServedFile::Whole(payload_->Archive), TServedFile::Whole(payload_->Engine),
              TServedFile::Whole(payload_->Signature));
        Server.Serve(kArchiveSignaturePath, TServedFile::Whole(payload_->ArchiveSignature));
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

    // The other key's id as minisign names it in its key file: "untrusted comment: minisign
    // public key 0123456789ABCDEF".
    static std::string OtherKeyId() {
        std::istringstream pub(ReadFile(payload_->Dir / "b.pub"));
        std::string line;
        std::getline(pub, line);
        return line.substr(line.rfind(' ') + 1);
    }

    fs::path LogFile() const { return home_ / ".local/state/Brindle/Tarnwick Setup/setup.log"; }

    // One failed-step box with the message (or, when it does not end with a period, the start
    // of one) and the log's place, left with "Exit Setup": the set-up ends with status 1,
    // short of page 6 and of the engine's start.
    void ExpectFailedStepThenExit(const std::string& message) {
        ASSERT_EQ(Boxes.size(), 1u);
        const TMessageBoxRequest& box = Boxes[0];
        EXPECT_EQ(box.Title, "Tarnwick Downloader Setup");
        EXPECT_EQ(box.Icon, QMessageBox::Warning);
        EXPECT_EQ(box.Buttons, QMessageBox::Retry | QMessageBox::Abort);
        const std::string text = box.Text.toStdString();
        const std::string hint = "\n\nThe details are in the log: " + LogFile().string();
        if (message.back() == '.')
            EXPECT_EQ(text, message + hint);
        else
            EXPECT_EQ(text.substr(0, message.size()), message) << text;
        EXPECT_TRUE(text.ends_with(hint)) << text;
        for (const char* jargon : {"Quarrier", "Native error", "Winsock", "PXHTTP"})
            EXPECT_EQ(text.find(jargon), std::string::npos) << text;
        EXPECT_EQ(ExitCode, 1);
        EXPECT_FALSE(Form->GroupBox6.isVisible());
        EXPECT_FALSE(fs::exists(home_ / "engine"));
        EXPECT_TRUE(Inputs.empty());
    }

    // The scratch home without the log, and without the cache folder itself (what is left in
    // it shows).
    std::map<std::string, std::string> Snapshot() const {
        auto listing = Listing(home_);
        std::erase_if(listing, [](const auto& entry) {
            return entry.first.starts_with(".local") || entry.first == ".cache";
        });
        return listing;
    }

    // Each case, arranged over an earlier install (a file of the archive's changed by the user,
    // one of the user's own) and the user's data.twk where the set-up is started: "Start
    // UnTWK" fails in one step box, the set-up ends with status 1 and the home is as it was.
    void ExpectUnpackFailsLeavingAll(std::span<const TFailedStepCase> cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            install_ = home_ / "nested" / "Tarnwick Downloader";
            fs::remove_all(home_ / "nested");
            WriteFile(install_ / "readme.txt", "changed by the user");
            WriteFile(install_ / "data" / "mine.txt", "the user's own");
            WriteFile(home_ / "data.twk", "the user's own data.twk");
            Boxes.clear();
            ExitCode.reset();
            ServeGoodFiles();
            MakeForm(Server.Server());
            c.arrange();
            const auto before = Snapshot();

            Unpack();
            ExpectFailedStepThenExit(c.message);
            EXPECT_TRUE(Form->GroupBox3.isVisible());
            EXPECT_FALSE(Form->Button5.isEnabled());
            EXPECT_FALSE(Form->Button6.isEnabled());
            EXPECT_FALSE(Form->Button7.isEnabled());
            EXPECT_EQ(Snapshot(), before);
        }
    }

    // Each case's step, every box answered with its default: a lasting cause ends the run at
    // its first box although nothing changes; a passing one is mended while the box shows,
    // and the step completes.
    void ExpectDefaultAnswers(std::span<const TDefaultAnswerCase> cases) {
        const fs::path file = home_ / "a file";
        TakeDefaults = true;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            install_ = home_ / "nested" / "Tarnwick Downloader";
            fs::remove_all(home_ / "nested");
            fs::remove(file);
            Boxes.clear();
            ExitCode.reset();
            ServeGoodFiles();
            MakeForm(Server.Server());
            if (c.engineStep) ShowEnginePage();
            c.arrange();
            const bool lasting = c.expected == QMessageBox::Abort;
            OnBox = lasting ? std::function<void()>() : [this] { ServeGoodFiles(); };

            if (c.engineStep)
                Click(Form->Button10);
            else
                Unpack();
            ASSERT_EQ(Boxes.size(), 1u) << (Boxes.empty() ? "" : Boxes.back().Text.toStdString());
            EXPECT_EQ(Boxes[0].Default, c.expected);
            EXPECT_EQ(Boxes[0].Buttons, QMessageBox::Retry | QMessageBox::Abort);
            EXPECT_EQ(ExitCode, lasting ? std::optional<int>(1) : std::nullopt);
            QPushButton& next = c.engineStep ? Form->Button8 : Form->Button5;
            EXPECT_EQ(next.isEnabled(), !lasting);
        }
    }

    // The payload's tree zipped by Python, deflated, not encrypted: each entry sized in its
    // local header, or, written to a pipe, sized only in a descriptor after its data.
    static std::string PythonArchive(bool descriptors) {
        const fs::path out = payload_->Dir / (descriptors ? "piped.zip" : "sized.zip");
        const std::string script =
            "import os, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED)\n"
            "for d, ds, fs in os.walk(\".\"):\n"
            "    ds.sort()\n"
            "    for n in ds + sorted(fs):\n"
            "        z.write(os.path.join(d, n)[2:])\n"
            "z.close()\n";
        setup_payload::Run("cd '" + payload_->Tree.string() + "' && python3 -c '" + script + "'" +
                           (descriptors ? " | cat > '" : " > '") + out.string() + "'");
        return ReadFile(out);
    }
    // archive with the 32-bit field at offset bytes from the first (local) or the last
    // (central) copy of name set to value.
    static std::string Patched(std::string archive, const std::string& name, bool central,
                               size_t offset, uint32_t value) {
        const size_t at = central ? archive.rfind(name) : archive.find(name);
        for (int i = 0; i < 4; ++i)
            archive[at - offset + i] = static_cast<char>(value >> (8 * i));
        return archive;
    }

    // The served archive with one bit changed in its middle.
    static std::string AlteredArchive() {
        std::string altered = payload_->Archive;
        altered[altered.size() / 2] ^= 1;
        return altered;
    }

    static inline std::unique_ptr<TPayload> payload_;
    TQtEventBridge bridge_;
    TQtPrompts prompts_;
    TDownloadServer Server;
    fs::path install_;
    std::vector<TMessageBoxRequest> Boxes;
    // Answers to the next message boxes, in order; then "Exit Setup" or OK.
    std::deque<QMessageBox::StandardButton> Answers;
    // Every box is answered with its default button instead, as by a user pressing Enter.
    bool TakeDefaults = false;
    static constexpr size_t kLoopGuard = 5;
    // Runs when a box comes up, before it is answered.
    std::function<void()> OnBox;
    // The input boxes asked (none should be).
    std::vector<TInputBoxRequest> Inputs;
    // The gauges' texts after each received chunk, and a step to run before each.
    std::vector<TGaugeTexts> Chunks;
    std::function<void()> BeforeChunk;
    // Keeps the server from sending further pieces: a transfer that hangs.
    bool HoldPieces = false;

    // "Exit Setup", then "Yes", clicked from the event loop once the next chunk has arrived.
    void ExitSetupThenYesAtTheNextChunk() {
        BeforeChunk = [this] {
            QTimer::singleShot(0, Form.get(), [this] {
                Click(Form->Button15);
                Click(Form->Form2.Button1);
            });
            BeforeChunk = nullptr;
        };
    }

private:
    fs::path oldDir_;
    TMessageBoxHook previousBoxHook_;
    TInputBoxHook previousInputHook_;
};

TEST_F(SetupSteps, ClickingThroughEveryPageInstallsTheFilesAndStartsTheEngine) {
    // A file of the user's where the set-up is started is none of its business.
    WriteFile(home_ / "data.twk", "the user's own data.twk");
    Unpack();
    // The install folder's parent did not exist: the extraction made the whole path.
    EXPECT_EQ(Listing(install_), Listing(payload_->Tree));
    EXPECT_EQ(ReadFile(home_ / "data.twk"), "the user's own data.twk");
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
    EXPECT_TRUE(
        fs::exists(home_ / ".local/share/applications/Uninstall Tarnwick Downloader.desktop"));
    // The record, written last, knows every file the wizard put in place.
    const std::optional<TInstallRecord> installed = LoadInstallRecord(install_.string());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->Version, "files.twk 2.74");
    // The archive's three files, the engine, the settings and the copied uninstaller.
    EXPECT_EQ(installed->Files.size(), 6u);
    for (const TRecordedFile& file : installed->Files)
        EXPECT_TRUE(Unchanged(install_.string(), file)) << file.Path;
    EXPECT_EQ(ExitCode, 0);
    EXPECT_TRUE(Form->Finished());
    // The engine records its working folder and the settings it found there.
    const fs::path record = home_ / "engine";
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(ReadFile(record), install_.string() + "\n" + settings);

    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Server.RequestedPaths(),
              (std::vector<std::string>{kArchivePath, kArchiveSignaturePath, kEnginePath,
                                        kSignaturePath}));
    // Nothing left behind in the start folder or the cache.
    EXPECT_EQ(Listing(home_ / ".cache"), (std::map<std::string, std::string>{}));
    const std::string log = ReadFile(LogFile());
    for (const char* line :
         {"GET http://127.0.0.1:", "/files.twk: status 200, ",
          "Signature of files.twk: good signature (trusted comment: files.twk 2.74)",
          "Signature of downloader.exe: good signature", "Setup finished (exit status 0)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

TEST_F(SetupSteps, UnattendedInstallMakesWhatTheWizardMakes) {
    const fs::path autostart = home_ / ".config/autostart/Tarnwick Downloader XP.desktop";
    const fs::path menu = home_ / ".local/share/applications/Uninstall Tarnwick Downloader.desktop";
    const auto made = [&] {
        auto listing = Listing(install_);
        for (const fs::path& entry : {autostart, menu})
            listing[entry.string()] = ReadFile(entry);
        return listing;
    };
    Unpack();
    DownloadEngine();
    Click(Form->Button8);
    Click(Form->Button11);
    Click(Form->Button13);
    ASSERT_EQ(ExitCode, 0);
    ASSERT_TRUE(WaitForFile(home_ / "engine"));
    const auto byWizard = made();
    // Back to the home as the wizard found it: the shortcuts' folders were made for it.
    fs::remove_all(home_ / "nested");
    fs::remove_all(autostart.parent_path());
    fs::remove_all(menu.parent_path());
    fs::remove(home_ / "engine");

    std::ostringstream out, err;
    const std::optional<TCommandLine> line =
        ParseCommandLine({"--unattended", "--dir", install_.string()});
    ASSERT_TRUE(line);
    EXPECT_EQ(RunUnattendedInstall(*line, Form->Settings, out, err, Form->Log), 0) << err.str();
    ASSERT_TRUE(WaitForFile(home_ / "engine"));
    EXPECT_EQ(made(), byWizard);
}

TEST_F(SetupSteps, GaugesFollowEachChunkClampedByThePreviousMaximumAndEndFull) {
    const std::string& archive = payload_->Archive;
    ASSERT_GT(archive.size(), 10000u);
    const std::vector<std::string> thirds = {archive.substr(0, 4000), archive.substr(4000, 4000),
                                             archive.substr(8000)};
    const int archiveBytes = static_cast<int>(archive.size());
    const int engineBytes = static_cast<int>(payload_->Engine.size());
    const struct {
        const char* what;
        TServedFile archive;
        std::vector<QString> archiveChunks; // Gauge2 after each chunk
    } cases[] = {
        // A whole transfer in one chunk stays clamped by the earlier maximum until the step
        // completes.
        {"one chunk above 10000 bytes", TServedFile::Whole(archive), {"0%"}},
        // The first chunk's 5000 bytes are clamped to the old maximum, 100, of 12 kB.
        {"two chunks",
         {"200 OK", true, {archive.substr(0, 5000), archive.substr(5000)}},
         {"0%", "100%"}},
        // The maximum stays 0 during the transfer.
        {"no Content-Length", {"200 OK", false, thirds}, {"0%", "0%", "0%"}},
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
        // A completed step shows its whole transfer.
        for (const TGauge* gauge : {&Form->Gauge1, &Form->Gauge2}) {
            EXPECT_EQ(gauge->Progress(), archiveBytes);
            EXPECT_EQ(gauge->MaxValue(), archiveBytes);
            EXPECT_EQ(gauge->Text(), "100%");
        }

        std::optional<QString> engineStart;
        BeforeChunk = [&] {
            if (!engineStart) engineStart = Form->Gauge1.Text();
        };
        DownloadEngine();
        BeforeChunk = nullptr;
        // The engine's one chunk starts from the archive's full gauge.
        EXPECT_EQ(engineStart, "100%");
        EXPECT_EQ(Form->Gauge1.Progress(), engineBytes);
        EXPECT_EQ(Form->Gauge1.MaxValue(), engineBytes);
        EXPECT_EQ(Form->Gauge1.Text(), "100%");
        EXPECT_TRUE(Form->Button8.isEnabled());
    }
}

// A free port on 127.0.0.1 where nobody listens.
std::string NobodyListening() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

TEST_F(SetupSteps, FailedDownloadLeavesEverythingAsItWasAndEndsWithStatus1) {
    const std::string& archive = payload_->Archive;
    const TFailedStepCase cases[] = {
        {"transfer cut short",
         [&] {
             TServedFile cut = TServedFile::Whole(archive.substr(0, archive.size() / 2));
             cut.DeclaredLength = static_cast<int64_t>(archive.size());
             Server.Serve(kArchivePath, cut);
         },
         "Cannot download files.twk from the download server " + Server.Server() + ": "},
        {"HTML error page with status 404",
         [&] { Server.Serve(kArchivePath, TServedFile::Status404()); },
         "Cannot download files.twk: the download server answered \"404 Not Found\" for http://" +
             Server.Server() + kArchivePath + "."},
        {"server down", [&] { MakeForm(NobodyListening()); },
         "Cannot download files.twk from the download server "},
        {"silent server",
         [&] {
             TServedFile silent;
             silent.Silent = true;
             Server.Serve(kArchivePath, silent);
             Form->PXHTTP1.TimeOut = 300;
         },
         "Cannot download files.twk from the download server " + Server.Server() +
             ": the server did not answer in time."},
    };
    ExpectUnpackFailsLeavingAll(cases);
}

TEST_F(SetupSteps, FailedSignatureCheckLeavesEverythingAsItWasAndEndsWithStatus1) {
    const std::string& archive = payload_->Archive;
    const std::string altered = AlteredArchive();
    std::string alteredComment = payload_->ArchiveSignature;
    alteredComment.replace(alteredComment.find("2.74"), 4, "9.99");
    const TFailedStepCase cases[] = {
        {"truncated archive served whole",
         [&] { Server.Serve(kArchivePath, TServedFile::Whole(archive.substr(0, 9000))); },
         kArchiveUnsigned},
        {"HTML error page with status 200",
         [&] { Server.Serve(kArchivePath, TServedFile::Whole(kErrorPage)); }, kArchiveUnsigned},
        {"archive signature missing",
         [&] { Server.Serve(kArchiveSignaturePath, TServedFile::Status404()); },
         "files.twk.minisig is missing on the download server (404 Not Found for http://" +
             Server.Server() + kArchiveSignaturePath + "), so files.twk cannot be checked."},
        {"archive signed with another key",
         [&] {
             Server.Serve(kArchiveSignaturePath,
                          TServedFile::Whole(payload_->ArchiveOtherKeySignature));
         },
         "files.twk is signed by another key (key ID " + OtherKeyId() +
             "), not by the publisher's key in "},
        {"archive altered", [&] { Server.Serve(kArchivePath, TServedFile::Whole(altered)); },
         kArchiveUnsigned},
        {"archive signature's trusted comment altered",
         [&] { Server.Serve(kArchiveSignaturePath, TServedFile::Whole(alteredComment)); },
         kArchiveUnsigned},
    };
    ExpectUnpackFailsLeavingAll(cases);
}

TEST_F(SetupSteps, FailedUnpackLeavesEverythingAsItWasAndEndsWithStatus1) {
    const std::string& archive = payload_->Archive;
    const std::string altered = AlteredArchive();
    const fs::path file = home_ / "a file";
    const TFailedStepCase cases[] = {
        {"wrong archive password", [&] { MakeForm(Server.Server(), "not the password"); },
         "The archive password in setup.conf does not open files.twk."},
        // Signed by the publisher and still no archive to unpack: the unpack itself refuses.
        {"damaged entry in a signed archive", [&] { ServeSignedArchive(altered); },
         "Cannot unpack data/maps/level1.dat from files.twk: size or checksum does not match, or "
         "the compression format is not supported."},
        {"truncated signed archive",
         [&] { ServeSignedArchive(archive.substr(0, archive.size() / 2)); },
         "files.twk cannot be unpacked: not a ZIP archive: no end of central directory record."},
        {"signed HTML error page", [&] { ServeSignedArchive(kErrorPage); },
         "files.twk cannot be unpacked: not a ZIP archive: no end of central directory record."},
        // Unpacked while it downloaded, then refused once its directory could be read.
        {"a directory that names an entry differently from its local header",
         [&] {
             std::string renamed = PythonArchive(false);
             renamed[renamed.rfind("readme.txt") + 9] = 'u';
             ServeSignedArchive(renamed);
         },
         "files.twk is damaged: its directory does not agree with its entries (readme.txu)."},
        // The sizes at both places agree, and the data inflates past them.
        {"an entry that inflates beyond its declared size",
         [&] {
             const std::string name = "data/maps/level1.dat";
             std::string small = Patched(PythonArchive(false), name, false, 30 - 22, 100);
             ServeSignedArchive(Patched(small, name, true, 46 - 24, 100));
         },
         "Cannot unpack data/maps/level1.dat from files.twk: size or checksum does not match, or "
         "the compression format is not supported."},
        // Left for after the download (its local header holds Zip64 sizes), and declaring
        // more than any disk holds: refused before anything is written.
        {"an entry larger than the disk's free space",
         [&] {
             const fs::path huge = payload_->Dir / "huge.zip";
             setup_payload::Run(kHugeEntryScript + " > '" + huge.string() + "'");
             ServeSignedArchive(ReadFile(huge));
         },
         "Cannot unpack files.twk into " + install_.string() +
             ": the rest of it needs 1125899907 MB, more than the disk has free."},
        {"last part of a split archive", [&] { ServeSignedArchive(payload_->SplitLastPart); },
         "files.twk cannot be unpacked: it is one part of an archive split over several files."},
        // The archive's readme cannot replace a folder of the user's: by then the folders
        // before it in the tree have been moved in, and are taken out again.
        {"a folder in the way of an entry",
         [&] {
             fs::remove(install_ / "readme.txt");
             fs::create_directories(install_ / "readme.txt" / "user folder");
         },
         "Cannot write " + (install_ / "readme.txt").string() +
             ": a folder is in the way of this file."},
        {"install folder below a file",
         [&] {
             WriteFile(file, "a file of the user's");
             install_ = file / "Tarnwick Downloader";
             Form->Edit1.setText(QString::fromStdString(install_.string()));
         },
         "Cannot create the install folder " + (file / "Tarnwick Downloader").string() + ": " +
             file.string() + " is a file, not a folder."},
    };
    ExpectUnpackFailsLeavingAll(cases);
}

// Takes write access to a folder away while it lives: by its mode for a user, by the immutable
// attribute for root, whom modes do not stop. Cause is how the system then refuses a write.
class TUnwritableFolder {
public:
    explicit TUnwritableFolder(const fs::path& folder) : folder_(folder) {
        if (::geteuid() != 0) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            Cause = "permission denied";
            return;
        }
        if (SetImmutable(true)) Cause = "operation not permitted";
    }
    ~TUnwritableFolder() {
        if (::geteuid() != 0)
            fs::permissions(folder_, fs::perms::owner_all);
        else if (!Cause.empty())
            SetImmutable(false);
    }
    // Empty when the folder could not be made unwritable.
    std::string Cause;

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    fs::path folder_;
};

TEST_F(SetupSteps, ArchivesUnpackedWhileTheyDownloadInstallTheWholeTree) {
    const struct {
        const char* what;
        std::string archive;
        bool brokenFirst; // the first transfer breaks off halfway; "Try again" gets it whole
    } cases[] = {
        {"entries sized in their local headers", PythonArchive(false), false},
        {"entries sized only after their data", PythonArchive(true), false},
        {"broken off halfway, then whole", PythonArchive(false), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        Boxes.clear();
        ServeGoodFiles();
        ServeSignedArchive(c.archive);
        if (c.brokenFirst) {
            TServedFile cut = TServedFile::Whole(c.archive.substr(0, c.archive.size() / 2));
            cut.DeclaredLength = static_cast<int64_t>(c.archive.size());
            Server.Serve(kArchivePath, cut);
            Answers = {QMessageBox::Retry};
            OnBox = [&] { Server.Serve(kArchivePath, TServedFile::Whole(c.archive)); };
        }
        MakeForm(Server.Server());
        Unpack();
        EXPECT_EQ(Boxes.size(), c.brokenFirst ? 1u : 0u);
        EXPECT_EQ(Listing(install_), Listing(payload_->Tree));
        EXPECT_TRUE(Form->Button5.isEnabled());
        OnBox = nullptr;
    }
}

TEST_F(SetupSteps, UnwritableInstallFolderIsAFailedStep) {
    WriteFile(install_ / "mine.txt", "the user's own");
    std::string cause;
    {
        const TUnwritableFolder locked(install_);
        if (locked.Cause.empty())
            GTEST_SKIP() << "running as root on a file system without the immutable attribute "
                            "(or without the right to set it): nothing makes a folder unwritable";
        cause = locked.Cause;
        const auto before = Snapshot();
        Unpack();
        EXPECT_EQ(Snapshot(), before);
    }
    ExpectFailedStepThenExit("Cannot write " + install_.string() + ": " + cause + ".");
    EXPECT_EQ(Boxes[0].Default, QMessageBox::Abort);
}

// Enter on a failed step's box gives "Exit Setup" when another try would fail the same way,
// and "Try again" when the next try may get through.
TEST_F(SetupSteps, FailedStepDefaultsToExitWhenAnotherTryFailsAlike) {
    const fs::path file = home_ / "a file";
    const std::string& archive = payload_->Archive;
    const std::string altered = AlteredArchive();
    constexpr auto kExit = QMessageBox::Abort, kTryAgain = QMessageBox::Retry;
    const TDefaultAnswerCase cases[] = {
        {"wrong archive password", [&] { MakeForm(Server.Server(), "not the password"); }, kExit},
        {"publisher's key is no key", [&] { MakeForm(Server.Server(), kPassword, "not a key"); },
         kExit},
        {"archive signed with another key",
         [&] {
             Server.Serve(kArchiveSignaturePath,
                          TServedFile::Whole(payload_->ArchiveOtherKeySignature));
         },
         kExit},
        {"install folder below a file",
         [&] {
             WriteFile(file, "a file of the user's");
             install_ = file / "Tarnwick Downloader";
             Form->Edit1.setText(QString::fromStdString(install_.string()));
         },
         kExit},
        {"a folder in the way of an entry",
         [&] { fs::create_directories(install_ / "readme.txt" / "user folder"); }, kExit},
        // Signed as it stands, so the next download brings the same name.
        {"an entry's name too long for the file system",
         [&] {
             const fs::path zip = home_ / "long-name.zip";
             setup_payload::Run(
                 "python3 -c \"import zipfile; z = zipfile.ZipFile('" + zip.string() +
                 "', 'w'); z.writestr('readme.txt', 'hi'); z.writestr('x' * 300, 'data'); "
                 "z.close()\"");
             ServeSignedArchive(ReadFile(zip));
             fs::remove(zip);
         },
         kExit},
        {"engine signed with another key",
         [&] { Server.Serve(kSignaturePath, TServedFile::Whole(payload_->OtherKeySignature)); },
         kExit, true},
        {"server busy",
         [&] {
             Server.Serve(kArchivePath, {"503 Service Unavailable", true, {"busy"}});
         },
         kTryAgain},
        {"transfer cut short",
         [&] {
             TServedFile cut = TServedFile::Whole(archive.substr(0, archive.size() / 2));
             cut.DeclaredLength = static_cast<int64_t>(archive.size());
             Server.Serve(kArchivePath, cut);
         },
         kTryAgain},
        {"archive altered on the way",
         [&] { Server.Serve(kArchivePath, TServedFile::Whole(altered)); }, kTryAgain},
        {"archive signature missing",
         [&] { Server.Serve(kArchiveSignaturePath, TServedFile::Status404()); }, kTryAgain},
        {"engine altered on the way",
         [&] { Server.Serve(kEnginePath, TServedFile::Whole(payload_->Engine + "\n")); }, kTryAgain,
         true},
    };
    ExpectDefaultAnswers(cases);
}

// A signature is a few hundred bytes: a server that sends more for one is refused once it
// passes the bound, whether it announced the length or not, and nothing more is kept.
TEST_F(SetupSteps, OversizedSignatureIsRefusedAsItArrives) {
    constexpr size_t kBound = 64 * 1024;
    const std::string refused = "Cannot download files.twk.minisig: the download server sends "
                                "more than 65536 bytes for http://" +
                                Server.Server() + kArchiveSignaturePath +
                                ", more than this file ever holds.";
    const struct {
        const char* what;
        TServedFile signature;
        std::string message;
    } cases[] = {
        {"one byte over, with its length", TServedFile::Whole(std::string(kBound + 1, 'x')),
         refused},
        {"far over, until the close", {"200 OK", false, {std::string(4 * kBound, 'x')}}, refused},
        // At the bound it is taken, and is no signature.
        {"at the bound", TServedFile::Whole(std::string(kBound, 'x')), kArchiveUnsigned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        Boxes.clear();
        ExitCode.reset();
        ServeGoodFiles();
        MakeForm(Server.Server());
        Server.Serve(kArchiveSignaturePath, c.signature);
        Unpack();
        ExpectFailedStepThenExit(c.message);
        EXPECT_FALSE(fs::exists(install_));
    }
}

TEST_F(SetupSteps, FailedEngineDownloadStoresNothingAndEndsWithStatus1) {
    std::string alteredComment = payload_->Signature;
    alteredComment.replace(alteredComment.find("file:downloader.exe"), 5, "file=");
    const struct {
        const char* what;
        TServedFile engine, signature;
        std::string message;
    } cases[] = {
        {"altered engine", TServedFile::Whole(payload_->Engine + "rm -rf ~\n"),
         TServedFile::Whole(payload_->Signature), kEngineUnsigned},
        {"signed with another key", TServedFile::Whole(payload_->Engine),
         TServedFile::Whole(payload_->OtherKeySignature),
         "downloader.exe is signed by another key (key ID " + OtherKeyId() +
             "), not by the publisher's key in "},
        {"altered trusted comment", TServedFile::Whole(payload_->Engine),
         TServedFile::Whole(alteredComment), kEngineUnsigned},
        {"no signature on the server", TServedFile::Whole(payload_->Engine),
         TServedFile::Status404(),
         "downloader.exe.minisig is missing on the download server (404 Not Found for http://" +
             Server.Server() + kSignaturePath + "), so downloader.exe cannot be checked."},
        {"error page instead of the engine", TServedFile::Status404(),
         TServedFile::Whole(payload_->Signature),
         "Cannot download downloader.exe: the download server answered \"404 Not Found\" for "
         "http://" +
             Server.Server() + kEnginePath + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes.clear();
        ExitCode.reset();
        Serve(TServedFile::Whole(payload_->Archive), c.engine, c.signature);
        MakeForm(Server.Server());
        ShowEnginePage();
        Click(Form->Button10);
        ExpectFailedStepThenExit(c.message);
        EXPECT_TRUE(Form->GroupBox4.isVisible());
        EXPECT_TRUE(fs::is_empty(install_));
        EXPECT_FALSE(Form->Button8.isEnabled());
        EXPECT_FALSE(Form->Button9.isEnabled());
    }
}

TEST_F(SetupSteps, TryAgainAfterTheServerComesBackCompletesTheInstall) {
    Server.Serve(kArchivePath, {"503 Service Unavailable", true, {"busy"}});
    // Each failed step is shown once; the server is mended while the user reads the box.
    Answers = {QMessageBox::Retry, QMessageBox::Retry};
    OnBox = [this] { ServeGoodFiles(); };
    Unpack();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].Text.startsWith(QString::fromStdString(
        "Cannot download files.twk: the download server answered \"503 Service Unavailable\" "
        "for http://" +
        Server.Server() + kArchivePath + ".")));
    EXPECT_EQ(Listing(install_), Listing(payload_->Tree));
    EXPECT_TRUE(Form->Button5.isEnabled());

    OnBox = nullptr;
    Server.Serve(kSignaturePath, TServedFile::Status404());
    OnBox = [this] { ServeGoodFiles(); };
    DownloadEngine();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_TRUE(
        Boxes[1].Text.startsWith("downloader.exe.minisig is missing on the download server"));
    EXPECT_EQ(ReadFile(install_ / "downloader.exe"), payload_->Engine);
    EXPECT_TRUE(Form->Button8.isEnabled());
    Click(Form->Button8);
    Click(Form->Button11);
    Click(Form->Button13);
    EXPECT_EQ(ExitCode, 0);
    EXPECT_TRUE(WaitForFile(home_ / "engine"));
}

TEST_F(SetupSteps, EitherOfTwoKeysMaySignWhileKeysRotate) {
    for (const std::string& keys : {payload_->OtherPublicKey + "," + payload_->PublicKey,
                                    payload_->PublicKey + " , " + payload_->OtherPublicKey}) {
        SCOPED_TRACE(keys);
        fs::remove_all(install_);
        MakeForm(Server.Server(), kPassword, keys);
        Unpack();
        DownloadEngine();
        EXPECT_TRUE(Boxes.empty());
        EXPECT_TRUE(Form->Button8.isEnabled());
    }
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
    ExitSetupThenYesAtTheNextChunk();
    ShowEnginePage();
    Click(Form->Button10);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front(), std::make_pair(0, 1000));
    EXPECT_FALSE(fs::exists(install_ / "downloader.exe"));
}

TEST_F(SetupSteps, ExitSetupThenYesDuringTheArchiveTransferLeavesNoPartBehind) {
    const std::string& archive = payload_->Archive;
    Server.Serve(kArchivePath, {"200 OK", true, {archive.substr(0, 1000), archive.substr(1000)}});
    HoldPieces = true;
    std::vector<int> ends;
    SetProcessEndHook([&](int code) {
        ends.push_back(code);
        Form->PXHTTP1.Abort();
    });
    ExitSetupThenYesAtTheNextChunk();
    Unpack();
    EXPECT_EQ(ends, std::vector<int>{0});
    EXPECT_EQ(Listing(home_ / ".cache"), (std::map<std::string, std::string>{}));
}

TEST_F(SetupSteps, ARunEndedAfterTheUnpackLeavesNothingOfItsOwnOrTheEarlierInstallWhole) {
    const std::string engine = payload_->Engine + std::string(100000, '#');
    const struct {
        const char* what;
        bool earlier;            // an install was there before this run
        bool exitDuringTransfer; // "Exit Setup", "Yes" while the engine comes; else it fails
        int status;
        const char* logged;
    } cases[] = {
        {"Exit Setup during the engine's transfer", false, true, 0,
         "Setup cancelled by the user during step 2, downloading the engine\n"},
        {"Exit Setup at the failed engine step", false, false, 1,
         "Setup ended after a failed step (exit status 1)\n"},
        {"Exit Setup at the failed engine step of an update", true, false, 1,
         "Kept the earlier install in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "nested");
        fs::remove(LogFile());
        ServeGoodFiles();
        if (c.earlier) {
            std::ostringstream out, err;
            ASSERT_EQ(RunUnattendedInstall(*ParseCommandLine({"--unattended", "--no-start", "--dir",
                                                              install_.string()}),
                                           Form->Settings, out, err, Form->Log),
                      0)
                << err.str();
        }
        std::vector<int> ends;
        SetProcessEndHook([&](int code) {
            ends.push_back(code);
            Form->PXHTTP1.Abort();
        });
        Boxes.clear();
        MakeForm(Server.Server());
        Unpack();
        ASSERT_TRUE(Form->Button5.isEnabled());
        if (c.exitDuringTransfer) {
            Server.Serve(kEnginePath,
                         {"200 OK", true, {engine.substr(0, 1000), engine.substr(1000)}});
            HoldPieces = true;
            ExitSetupThenYesAtTheNextChunk();
        } else {
            Server.Serve(kEnginePath, TServedFile::Status404());
        }
        DownloadEngine();
        HoldPieces = false;
        Server.Release();
        EXPECT_EQ(ends, std::vector<int>{c.status});
        const std::string log = ReadFile(LogFile());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        if (c.earlier) {
            // Whole and recorded as it is now: the uninstall takes it all.
            const std::optional<TInstallRecord> record = LoadInstallRecord(install_.string());
            ASSERT_TRUE(record);
            for (const TRecordedFile& file : record->Files)
                EXPECT_TRUE(Unchanged(install_.string(), file)) << file.Path;
            EXPECT_TRUE(fs::exists(install_ / "downloader.exe"));
        } else {
            EXPECT_NE(
                log.find("Removed " + (install_ / "readme.txt").string() + ", made by this run\n"),
                std::string::npos)
                << log;
            EXPECT_FALSE(fs::exists(home_ / "nested"));
        }
        EXPECT_EQ(Listing(home_ / ".cache"), (std::map<std::string, std::string>{}));
    }
}

TEST_F(SetupSteps, UnpackingAsksNoQuestions) {
    // Entries that fail, or a password that does not fit, end the step; the engine's own
    // boxes never come up.
    MakeForm(Server.Server(), "not the password");
    Unpack();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Buttons, QMessageBox::Retry | QMessageBox::Abort);
    EXPECT_TRUE(Inputs.empty());
    const std::string log = ReadFile(LogFile());
    EXPECT_NE(log.find("wrong archive password for the entry "), std::string::npos) << log;
}

} // namespace
