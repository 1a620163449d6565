// The wizard's downloads over HTTP and HTTPS: "Try again" after the archive's transfer broke
// off asks for the rest of it, and the unpack gets the very bytes the server holds; over
// HTTPS the certificate authority comes from ca_file.
#include <QTest>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>

#include "SetupPayload.h"
#include "WizardFixture.h"
#include "tests/net/TlsTestServer.h"
#include "wizard/qt/Application.h"
#include "wizard/qt/QtEventBridge.h"
#include "wizard/qt/QtPrompts.h"

namespace fs = std::filesystem;

namespace {

using namespace setup_payload;

struct TReply {
    std::string Bytes;
    bool Dropped = false; // the connection ends without TLS's own close, as a broken one does
};

// Answers each request for a path with the next of its scripted replies, after which the
// connection is closed, and the last one again once they run out; it keeps every request.
// With certificates it speaks TLS, with a certificate for 127.0.0.1 from their authority.
class TScriptedServer : public TTlsLoopbackServer {
public:
    explicit TScriptedServer(const TTestCertificates* certs = nullptr)
        : ctx_(certs ? certs->ServerContext(TTestCert::Good) : nullptr) {
        Start([this] { Run(); });
    }
    ~TScriptedServer() {
        Stop();
        SSL_CTX_free(ctx_);
    }

    // The server setting that names this server.
    std::string Server() const {
        return (ctx_ ? "https://127.0.0.1:" : "127.0.0.1:") + std::to_string(Port());
    }

    // Also forgets the requests for path.
    void Script(const std::string& path, std::vector<TReply> replies) {
        std::lock_guard lock(mutex_);
        replies_[path] = {replies.begin(), replies.end()};
        requests_[path].clear();
    }
    // The request headers for path, in order.
    std::vector<std::string> Requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }

private:
    void Run() {
        // A client that hangs up early makes a TLS write fail, not end the test program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (WaitForConnection()) {
            const int fd = Accept();
            if (fd < 0) continue;
            if (!ctx_)
                Answer(fd, nullptr);
            else if (TSsl ssl = Handshake(ctx_, fd))
                Answer(fd, ssl.get());
            ::close(fd);
        }
    }

    void Answer(int fd, SSL* ssl) {
        const std::string request = ReadRequestHeader(fd, ssl);
        const size_t start = request.find(' ');
        const std::string path =
            request.substr(start + 1, request.find(' ', start + 1) - start - 1);
        TReply reply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        {
            std::lock_guard lock(mutex_);
            requests_[path].push_back(request);
            if (auto it = replies_.find(path); it != replies_.end() && !it->second.empty()) {
                reply = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        if (!ssl) {
            SendAll(fd, reply.Bytes);
            return;
        }
        if (WriteAll(ssl, reply.Bytes) && !reply.Dropped) SSL_shutdown(ssl);
    }

    SSL_CTX* ctx_;
    std::mutex mutex_;
    std::map<std::string, std::deque<TReply>> replies_;
    std::map<std::string, std::vector<std::string>> requests_;
};

TReply Reply(const std::string& status, const std::string& fields, const std::string& body) {
    return {"HTTP/1.0 " + status + "\r\n" + fields + "\r\n" + body};
}

TReply Whole(const std::string& body) {
    return Reply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// The header announces all of body; the connection ends after the first `sent` bytes.
TReply Broken(const std::string& body, size_t sent) {
    TReply reply = Reply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n",
                         body.substr(0, sent));
    reply.Dropped = true;
    return reply;
}

// The header announces the bytes from `from` to the end of body; the connection ends at `to`.
TReply Rest(const std::string& body, size_t from, size_t to = std::string::npos) {
    TReply reply =
        Reply("206 Partial Content",
              "Content-Length: " + std::to_string(body.size() - from) +
                  "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                  std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n",
              body.substr(from, to == std::string::npos ? to : to - from));
    reply.Dropped = to != std::string::npos;
    return reply;
}

std::string RangeLine(const std::string& request) {
    const size_t at = request.find("\r\nRange: ");
    if (at == std::string::npos) return {};
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

class WizardDownloads : public WizardFixture {
protected:
    static void SetUpTestSuite() { payload_ = std::make_unique<TPayload>(); }
    static void TearDownTestSuite() { payload_.reset(); }

    WizardDownloads() {
        previousBoxHook_ = SetMessageBoxHook([this](const TMessageBoxRequest& box) {
            Boxes.push_back(box.Text.toStdString());
            Defaults.push_back(box.Default);
            // A default that asks for the same failure again ends the run here, not never.
            if (GiveUp || Boxes.size() > kLoopGuard) return QMessageBox::Abort;
            return TakeDefault ? box.Default : QMessageBox::Retry;
        });
        for (TScriptedServer* server : {&Plain, &Secure}) {
            server->Script(kArchivePath, {Whole(payload_->Archive)});
            server->Script(kArchiveSignaturePath, {Whole(payload_->ArchiveSignature)});
            server->Script(kEnginePath, {Whole(payload_->Engine)});
            server->Script(kSignaturePath, {Whole(payload_->Signature)});
        }
    }
    ~WizardDownloads() override { SetMessageBoxHook(previousBoxHook_); }

    // A wizard against server, on the page before "Start UnTWK" is clicked.
    void MakeForm(const TScriptedServer& server, const fs::path& install,
                  const std::string& caFile) {
        Boxes.clear();
        Defaults.clear();
        Form = std::make_unique<TForm1>(
            TSetupSettings{server.Server(), kPassword, payload_->PublicKey, caFile});
        Form->Edit1.setText(QString::fromStdString(install.string()));
        Form->show();
        QTest::mouseClick(&Form->Button2, Qt::LeftButton);
        QTest::mouseClick(&Form->Button3, Qt::LeftButton);
    }

    static inline std::unique_ptr<TPayload> payload_;
    TQtEventBridge bridge_;
    TQtPrompts prompts_;
    const TTestCertificates certs_{(home_ / "ca.pem").string()};
    TScriptedServer Plain;
    TScriptedServer Secure{&certs_};
    // The failed steps' messages and default buttons; each is answered "Try again", or "Exit
    // Setup" once GiveUp, or with its default once TakeDefault.
    std::vector<std::string> Boxes;
    std::vector<QMessageBox::StandardButton> Defaults;
    bool GiveUp = false;
    bool TakeDefault = false;
    static constexpr size_t kLoopGuard = 5;

private:
    TMessageBoxHook previousBoxHook_;
};

TEST_F(WizardDownloads, TryAgainContinuesTheBrokenTransfer) {
    const std::string& archive = payload_->Archive;
    const size_t half = archive.size() / 2;
    const std::string cut = "Cannot download files.twk from the download server ";
    const std::string from = "Range: bytes=" + std::to_string(half) + "-";
    const struct {
        const char* what;
        std::vector<TReply> replies;     // to the archive's requests, in order
        std::vector<std::string> ranges; // the Range line of each request
        std::vector<std::string> boxes;  // what each failed step's message holds
    } cases[] = {
        {"the rest as 206", {Broken(archive, half), Rest(archive, half)}, {"", from}, {cut}},
        {"the whole again as 200 despite the range",
         {Broken(archive, half), Whole(archive)},
         {"", from},
         {cut}},
        // Everything came, yet the connection ended short of the announced length.
        {"416 for a part that holds it all",
         {Broken(archive + "more", archive.size()),
          Reply("416 Range Not Satisfiable",
                "Content-Range: bytes */" + std::to_string(archive.size()) +
                    "\r\nContent-Length: 0\r\n",
                "")},
         {"", "Range: bytes=" + std::to_string(archive.size()) + "-"},
         {cut}},
        // A reply that does not continue the part fails the try and costs the part.
        {"206 from the wrong byte",
         {Broken(archive, half), Rest(archive, half - 100), Whole(archive)},
         {"", from, ""},
         {cut, ": the server resumed at byte " + std::to_string(half - 100) + " instead of " +
                   std::to_string(half) + "."}},
        {"broken twice",
         {Broken(archive, 1000), Rest(archive, 1000, half), Rest(archive, half)},
         {"", "Range: bytes=1000-", from},
         {cut, cut}},
    };
    for (TScriptedServer* server : {&Plain, &Secure}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(server->Server() + ": " + c.what);
            const fs::path install = home_ / c.what;
            server->Script(kArchivePath, c.replies);
            MakeForm(*server, install, certs_.CAFile);
            QTest::mouseClick(&Form->Button7, Qt::LeftButton);

            EXPECT_TRUE(Form->Button5.isEnabled());
            EXPECT_EQ(Listing(install), Listing(payload_->Tree));
            ASSERT_EQ(Boxes.size(), c.boxes.size());
            for (size_t i = 0; i < Boxes.size(); ++i)
                EXPECT_NE(Boxes[i].find(c.boxes[i]), std::string::npos) << Boxes[i];
            // The next try continues where this one broke off: Enter tries again.
            for (const QMessageBox::StandardButton answer : Defaults)
                EXPECT_EQ(answer, QMessageBox::Retry);
            std::vector<std::string> ranges;
            for (const std::string& request : server->Requests(kArchivePath))
                ranges.push_back(RangeLine(request));
            EXPECT_EQ(ranges, c.ranges);
            // The downloaded archive went with the completed step.
            EXPECT_EQ(Listing(home_ / ".cache"), (std::map<std::string, std::string>{}));
            fs::remove_all(install);
        }
    }
}

TEST_F(WizardDownloads, HttpsInstallTrustsTheAuthorityOfCaFile) {
    const fs::path install = home_ / "Tarnwick Downloader";
    MakeForm(Secure, install, certs_.CAFile);
    for (QPushButton* button : {&Form->Button7, &Form->Button5, &Form->Button10, &Form->Button8,
                                &Form->Button11, &Form->Button13})
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
    EXPECT_EQ(ExitCode, 0);
    const auto installed = Listing(install);
    for (const auto& [name, state] : Listing(payload_->Tree)) {
        ASSERT_TRUE(installed.count(name)) << name;
        EXPECT_EQ(installed.at(name), state) << name;
    }
    EXPECT_EQ(ReadFile(install / "downloader.exe"), payload_->Engine);
    EXPECT_TRUE(WaitForFile(home_ / "engine"));

    // Without ca_file the system's authorities decide, and none of them made this certificate:
    // the next try is refused alike, so the box's default, taken here, exits.
    fs::remove_all(install);
    ExitCode.reset();
    TakeDefault = true;
    Secure.Script(kArchivePath, {Whole(payload_->Archive)});
    MakeForm(Secure, install, "");
    QTest::mouseClick(&Form->Button7, Qt::LeftButton);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].starts_with("Cannot download files.twk from the download server " +
                                     Secure.Server() +
                                     ": certificate for 127.0.0.1 is not trusted: "))
        << Boxes[0];
    EXPECT_EQ(Defaults[0], QMessageBox::Abort);
    EXPECT_EQ(ExitCode, 1);
    EXPECT_TRUE(Secure.Requests(kArchivePath).empty());
    EXPECT_FALSE(fs::exists(install));
}

} // namespace
