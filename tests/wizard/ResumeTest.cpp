// "Try again" after the archive's transfer broke off: the wizard asks for the rest of it and
// the unpack gets the very bytes the server holds.
#include <QTest>
#include <deque>
#include <map>
#include <mutex>

#include "SetupPayload.h"
#include "WizardFixture.h"
#include "tests/net/LoopbackServer.h"
#include "wizard/Application.h"
#include "wizard/QtEventBridge.h"
#include "wizard/QtPrompts.h"

namespace fs = std::filesystem;

namespace {

using namespace setup_payload;

// Answers each request for a path with the next of its scripted replies (raw bytes, after which
// the connection is closed), and the last one again once they run out; it keeps every request.
class TScriptedServer : public TLoopbackServer {
public:
    TScriptedServer() { Start([this] { Run(); }); }
    ~TScriptedServer() { Stop(); }

    std::string Server() const { return "127.0.0.1:" + std::to_string(Port()); }

    // Also forgets the requests for path.
    void Script(const std::string& path, std::vector<std::string> replies) {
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
        while (WaitForConnection()) {
            const int fd = Accept();
            if (fd < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            const size_t start = request.find(' ');
            const std::string path =
                request.substr(start + 1, request.find(' ', start + 1) - start - 1);
            std::string reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            {
                std::lock_guard lock(mutex_);
                requests_[path].push_back(request);
                if (auto it = replies_.find(path); it != replies_.end() && !it->second.empty()) {
                    reply = it->second.front();
                    if (it->second.size() > 1) it->second.pop_front();
                }
            }
            SendAll(fd, reply);
            ::close(fd);
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> replies_;
    std::map<std::string, std::vector<std::string>> requests_;
};

std::string Reply(const std::string& status, const std::string& fields, const std::string& body) {
    return "HTTP/1.0 " + status + "\r\n" + fields + "\r\n" + body;
}

std::string Whole(const std::string& body) {
    return Reply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// The header announces all of body; the connection ends after the first `sent` bytes.
std::string Broken(const std::string& body, size_t sent) {
    return Reply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n",
                 body.substr(0, sent));
}

// The header announces the bytes from `from` to the end of body; the connection ends at `to`.
std::string Rest(const std::string& body, size_t from, size_t to = std::string::npos) {
    return Reply("206 Partial Content",
                 "Content-Length: " + std::to_string(body.size() - from) +
                     "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                     std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n",
                 body.substr(from, to == std::string::npos ? to : to - from));
}

std::string RangeLine(const std::string& request) {
    const size_t at = request.find("\r\nRange: ");
    if (at == std::string::npos) return {};
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

class ArchiveResume : public WizardFixture {
protected:
    static void SetUpTestSuite() { payload_ = std::make_unique<TPayload>(); }
    static void TearDownTestSuite() { payload_.reset(); }

    ArchiveResume() {
        previousBoxHook_ = SetMessageBoxHook([this](const TMessageBoxRequest& box) {
            Boxes.push_back(box.Text.toStdString());
            return QMessageBox::Retry;
        });
        Server.Script(kArchiveSignaturePath, {Whole(payload_->ArchiveSignature)});
    }
    ~ArchiveResume() override { SetMessageBoxHook(previousBoxHook_); }

    static inline std::unique_ptr<TPayload> payload_;
    TQtEventBridge bridge_;
    TQtPrompts prompts_;
    TScriptedServer Server;
    std::vector<std::string> Boxes;

private:
    TMessageBoxHook previousBoxHook_;
};

TEST_F(ArchiveResume, TryAgainContinuesTheBrokenTransfer) {
    const std::string& archive = payload_->Archive;
    const size_t half = archive.size() / 2;
    const std::string cut = "Cannot download files.twk from the download server ";
    const std::string from = "Range: bytes=" + std::to_string(half) + "-";
    const struct {
        const char* what;
        std::vector<std::string> replies; // to the archive's requests, in order
        std::vector<std::string> ranges;  // the Range line of each request
        std::vector<std::string> boxes;   // the start of each failed step's message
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
                "Content-Range: bytes */" + std::to_string(archive.size()) + "\r\n", "")},
         {"", "Range: bytes=" + std::to_string(archive.size()) + "-"},
         {cut}},
        // A reply that does not continue the part fails the try and costs the part.
        {"206 from the wrong byte",
         {Broken(archive, half), Rest(archive, half - 100), Whole(archive)},
         {"", from, ""},
         {cut, "Cannot download files.twk from the download server " + Server.Server() +
                   ": the server resumed at byte " + std::to_string(half - 100) + " instead of " +
                   std::to_string(half) + "."}},
        {"broken twice",
         {Broken(archive, 1000), Rest(archive, 1000, half), Rest(archive, half)},
         {"", "Range: bytes=1000-", from},
         {cut, cut}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path install = home_ / c.what;
        Server.Script(kArchivePath, c.replies);
        Boxes.clear();
        Form = std::make_unique<TForm1>(
            TSetupSettings{Server.Server(), kPassword, payload_->PublicKey, {}});
        Form->Edit1.setText(QString::fromStdString(install.string()));
        Form->show();
        QTest::mouseClick(&Form->Button2, Qt::LeftButton);
        QTest::mouseClick(&Form->Button3, Qt::LeftButton);
        QTest::mouseClick(&Form->Button7, Qt::LeftButton);

        EXPECT_TRUE(Form->Button5.isEnabled());
        EXPECT_EQ(Listing(install), Listing(payload_->Tree));
        ASSERT_EQ(Boxes.size(), c.boxes.size());
        for (size_t i = 0; i < Boxes.size(); ++i)
            EXPECT_TRUE(Boxes[i].starts_with(c.boxes[i])) << Boxes[i];
        const std::vector<std::string> requests = Server.Requests(kArchivePath);
        std::vector<std::string> ranges;
        for (const std::string& request : requests)
            ranges.push_back(RangeLine(request));
        EXPECT_EQ(ranges, c.ranges);
        // The downloaded archive went with the completed step.
        EXPECT_EQ(Listing(home_ / ".cache"), (std::map<std::string, std::string>{}));
        fs::remove_all(install);
    }
}

} // namespace
