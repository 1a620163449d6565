#include "net/TPXHTTP.h"

#include <algorithm>
#include <memory>

#include "net/PXConst.h"
#include "net/TPXURL.h"
#include "platform/Streams.h"

TPXHTTP::TPXHTTP() = default;
TPXHTTP::~TPXHTTP() = default;

void TPXHTTP::Abort() {
    WaitDone = true;
    Cancel();
}

std::string TPXHTTP::ServerName() const {
    return Host + ":" + std::to_string(Port & 0xFFFF);
}

void TPXHTTP::ParseURL() {
    const TURLParts parts = SplitURL(CurrentURL, Port);
    Port = parts.Port;
    RequestPath = parts.RequestPath;
    if (!parts.Host.empty()) Host = parts.Host;
    if (parts.AppendSlash) CurrentURL += '/';
}

void TPXHTTP::BuildHeader() {
    HeaderLines.Clear();
    HeaderLines.Add(std::string(VerbText(Command)) + (Proxy.empty() ? RequestPath : CurrentURL) +
                    " HTTP/1.0");
    if (!Proxy.empty()) {
        HeaderLines.Add("Proxy-Connection: Keep-Alive");
        HeaderLines.Add("Host: " + Host);
    }
    HeaderLines.SetHeader("Host", Host);
    HeaderLines.Add(sAcceptLine1);
    HeaderLines.Add(sAcceptLine2);
    if (!HeaderInfo.LocalProgram.empty())
        HeaderLines.SetHeader("User-Agent", HeaderInfo.LocalProgram);
    if (!HeaderInfo.LocalMailAddress.empty())
        HeaderLines.SetHeader("From", HeaderInfo.LocalMailAddress);
    if (!HeaderInfo.Cookie.empty()) HeaderLines.SetHeader("Cookie", HeaderInfo.Cookie);
    if (!HeaderInfo.Referer.empty()) HeaderLines.SetHeader("Referer", HeaderInfo.Referer);
    // The credentials belong to the server the operation was started for; a redirect to
    // another one does not carry them along.
    const bool sameServer = credentialsServer_.empty() || credentialsServer_ == ServerName();
    if (!HeaderInfo.UserId.empty() && !HeaderInfo.Password.empty() && sameServer)
        HeaderLines.SetHeader("Authorization",
                              "Basic " + BasicCredentials(HeaderInfo.UserId, HeaderInfo.Password));
    HeaderLines.Add(sContentTypeLine);
    if (Command == cmdCopy || Command == cmdMove) HeaderLines.Add("URI-header: " + URIValue);
    if (Command == cmdLink || Command == cmdUnlink) HeaderLines.Add("Link: " + URIValue);
    if (SendsBody(Command)) {
        int64_t length = static_cast<int64_t>(SendData.size());
        if (OutputFileMode) length = TFileStream(SendData, fmOpenRead).Size();
        HeaderLines.Add("Content-Length: " + std::to_string(length));
    }
}

void TPXHTTP::SendRequest() {
    Write(HeaderLines.Text());
    Writeln("");
    if (!SendsBody(Command)) return;
    if (OutputFileMode) {
        SendFile(SendData);
        return;
    }
    // Sent by count, not as a text: the announced length must arrive, NULs included.
    constexpr size_t kChunk = 0xFFFF;
    for (size_t at = 0; at < SendData.size(); at += kChunk)
        SendBuffer(SendData.data() + at,
                   static_cast<uint16_t>(std::min(kChunk, SendData.size() - at)));
}

void TPXHTTP::ReadHeader() {
    BytesTotal = 0;
    ReceivedCookie.clear();
    std::unique_ptr<TFileStream> file;
    if (OutputFileMode)
        file = std::make_unique<TFileStream>(Header, fmCreate);
    else
        Header.clear();
    const auto keep = [&](const std::string& line) {
        if (file)
            file->WriteString(line);
        else
            Header += line;
    };

    std::string line = ReadLn();
    if (!line.empty()) {
        ReplyCode = StatusCode(line);
        keep(line);
    }
    for (;;) {
        line = ReadLn();
        const THeaderLine parsed = ParseHeaderLine(line);
        switch (parsed.Kind) {
        case hlSetCookie:
            ReceivedCookie = parsed.Value;
            break;
        case hlLocation:
            Location = parsed.Value;
            break;
        case hlContentLength:
            BytesTotal = parsed.Length;
            break;
        default:
            break;
        }
        keep(line);
        if (parsed.Kind == hlEnd) break;
    }
}

// One exchange on a connection of its own; the connection is closed however it ends.
void TPXHTTP::Exchange() {
    try {
        Connect();
        SendRequest();
        ReplyCode = 0;
        ReadHeader();
        if (InputFileMode) {
            CaptureFile(Body);
        } else {
            CaptureString(Body, -1); // reserves room for the announced length itself
        }
        if (ReplyCode < 299) {
            if (OnSuccess) OnSuccess(Command);
            ReportStatus(slTransaction, sTransactionCompleted);
        } else if (ReplyCode > 399) {
            if (OnFailure) OnFailure(Command);
        } else if (ReplyCode >= 300 && ReplyCode <= 302) {
            CurrentURL = Location;
        }
    } catch (...) {
        try {
            Disconnect();
        } catch (...) {
            // The failure that ended the exchange is the one to report.
        }
        throw;
    }
    Disconnect();
}

void TPXHTTP::DoRequest() {
    struct TForgetServer {
        std::string& server;
        ~TForgetServer() { server.clear(); }
    } forget{credentialsServer_};
    for (int redirects = 0;; ++redirects) {
        ParseURL();
        if (redirects == 0) credentialsServer_ = ServerName();
        BuildHeader();
        if (OnAboutToSend) OnAboutToSend(this);
        Exchange();

        if (ReplyCode > 299 && ReplyCode < 399) {
            bool handled = false;
            if (!ReceivedCookie.empty()) HeaderInfo.Cookie = ReceivedCookie;
            if (OnRedirect) OnRedirect(handled);
            if (handled) return;
            CurrentURL = RedirectTarget(CurrentURL, Host, Port);
        }
        if (ReplyCode == 401 && OnAuthenticationNeeded) OnAuthenticationNeeded(this);

        // Only 300 to 302 name a new target; any other code ends the operation here, as
        // repeating it would ask the same question again.
        if (ReplyCode < 300 || ReplyCode > 302) return;
        if (redirects == MaxRedirects) throw Exception(sTooManyRedirects);
    }
}

void TPXHTTP::Run(CmdType command, const std::string& url) {
    CurrentURL = url;
    Command = command;
    DoRequest();
}

void TPXHTTP::Options(const std::string& URL) {
    Run(cmdOptions, URL);
}
void TPXHTTP::Get(const std::string& URL) {
    Run(cmdGet, URL);
}
void TPXHTTP::Head(const std::string& URL) {
    Run(cmdHead, URL);
}
void TPXHTTP::Delete(const std::string& URL) {
    Run(cmdDelete, URL);
}

void TPXHTTP::Post(const std::string& URL, const std::string& Data) {
    SendData = Data;
    if (EncodePostData && !OutputFileMode) {
        TPXURL encoder;
        encoder.InputString = Data;
        SendData = encoder.Encode();
    }
    Run(cmdPost, URL);
}

void TPXHTTP::Put(const std::string& URL, const std::string& Data) {
    SendData = Data;
    Run(cmdPut, URL);
}

void TPXHTTP::Patch(const std::string& URL, const std::string& Data) {
    SendData = Data;
    Run(cmdPatch, URL);
}

void TPXHTTP::Trace(const std::string& URL, const std::string& Data) {
    SendData = Data;
    Run(cmdTrace, URL);
}

void TPXHTTP::Query(const std::string& URL, const std::string& Data) {
    SendData = Data;
    Run(cmdQuery, URL);
}

void TPXHTTP::Copy(const std::string& URL, const std::string& Destination) {
    URIValue = Destination;
    Run(cmdCopy, URL);
}

void TPXHTTP::Move(const std::string& URL, const std::string& Destination) {
    URIValue = Destination;
    Run(cmdMove, URL);
}

void TPXHTTP::Link(const std::string& URL, const std::string& Value) {
    URIValue = Value;
    Run(cmdLink, URL);
}

void TPXHTTP::Unlink(const std::string& URL, const std::string& Value) {
    URIValue = Value;
    Run(cmdUnlink, URL);
}
