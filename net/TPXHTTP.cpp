#include "net/TPXHTTP.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/PXConst.h"
#include "net/TPXURL.h"
#include "platform/ScopeExit.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// The events a reply's status fires: OnSuccess below SuccessBelow, OnFailure above
// FailureAbove, the redirect's cookie and OnRedirect strictly between them.
constexpr int SuccessBelow = 299;
constexpr int FailureAbove = 399;

// Room made ahead for an announced body is a hint, not a limit: a larger body still grows.
constexpr int64_t LargestReserve = int64_t{1} << 30;

} // namespace

TPXHTTP::TPXHTTP() {
    TimeOut = DefaultSilenceTimeOutMs;
    ConnectTimeOut = DefaultConnectTimeOutMs;
}
TPXHTTP::~TPXHTTP() = default;

std::string TimeOutText(int32_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", ms % 1000);
        text += fraction;
        while (text.back() == '0')
            text.pop_back();
    }
    return text + " s";
}

void TPXHTTP::Abort() {
    WaitDone = true;
    Cancel();
}

// The origin: credentials stay with it.
std::string TPXHTTP::ServerName() const {
    return (secure_ ? "https://" : "http://") + HostHeader() +
           (Port == DefaultPort() ? ":" + std::to_string(Port) : "");
}

// The host as a URL or a Host line writes it: an IPv6 literal in brackets, the port when it
// is not the default.
std::string TPXHTTP::HostHeader() const {
    std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    if (Port != DefaultPort()) host += ":" + std::to_string(Port);
    return host;
}

std::string TPXHTTP::SilenceText() const {
    return "No data from " + Host + " for " + TimeOutText(TimeOut) + " (time-out)";
}

std::string TPXHTTP::AbsoluteURL() const {
    return (secure_ ? "https://" : "http://") + HostHeader() + RequestPath;
}

void TPXHTTP::Fail(const std::string& message) {
    throw ESockError(message);
}

// The scheme a URL names: "x://", or "x:" not followed by a port number ("file:/etc",
// "mailto:a@b"), as "host:8080/f" names a host.
static std::string NamedScheme(const std::string& url) {
    std::string scheme = SchemeOf(url);
    if (scheme.empty()) return {};
    const size_t after = scheme.size() + 1;
    if (url.compare(after, 2, "//") == 0) return scheme;
    return after < url.size() && std::isdigit(static_cast<unsigned char>(url[after])) ? "" : scheme;
}

void TPXHTTP::ParseURL() {
    // Anything but http: and https: would get an HTTP request at another service's door.
    if (const std::string scheme = NamedScheme(CurrentURL);
        !scheme.empty() && scheme != "http" && scheme != "https")
        throw Exception(sUnsupportedScheme + scheme + ": (only http: and https: URLs)");
    const TURLParts parts = SplitURL(CurrentURL, Port, /*allowHttps=*/true);
    Port = parts.Port;
    RequestPath = parts.RequestPath;
    if (!parts.Host.empty()) Host = parts.Host;
    if (parts.AppendSlash) CurrentURL += '/';
    if (credentialsServer_.empty()) urlCredentials_ = parts.UserInfo;
    scheme_ = parts.Scheme;
    if (!scheme_.empty()) secure_ = scheme_ == "https";
}

void TPXHTTP::BuildHeader() {
    HeaderLines.Clear();
    // A proxy gets the absolute URL, without the user's password and the fragment.
    const std::string proxyTarget =
        (scheme_.empty() ? "http" : scheme_) + "://" + HostHeader() + RequestPath;
    HeaderLines.Add(std::string(VerbText(Command)) + (Proxy.empty() ? RequestPath : proxyTarget) +
                    " HTTP/1.0");
    if (!Proxy.empty()) {
        HeaderLines.Add("Proxy-Connection: Keep-Alive");
        HeaderLines.Add("Host: " + HostHeader());
    }
    HeaderLines.SetHeader("Host", HostHeader());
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
    if (sameServer && !urlCredentials_.empty()) {
        const size_t colon = urlCredentials_.find(':');
        HeaderLines.SetHeader("Authorization",
                              "Basic " + BasicCredentials(urlCredentials_.substr(0, colon),
                                                          colon == std::string::npos
                                                              ? ""
                                                              : urlCredentials_.substr(colon + 1)));
    } else if (!HeaderInfo.UserId.empty() && !HeaderInfo.Password.empty() && sameServer) {
        HeaderLines.SetHeader("Authorization",
                              "Basic " + BasicCredentials(HeaderInfo.UserId, HeaderInfo.Password));
    }
    HeaderLines.Add(sContentTypeLine);
    if (RangeStart > 0 && Command == cmdGet)
        HeaderLines.Add("Range: bytes=" + std::to_string(RangeStart) + "-");
    if (Command == cmdCopy || Command == cmdMove) HeaderLines.Add("URI-header: " + URIValue);
    if (Command == cmdLink || Command == cmdUnlink) HeaderLines.Add("Link: " + URIValue);
    if (SendsBody(Command)) {
        int64_t length = static_cast<int64_t>(SendData.size());
        if (OutputFileMode) length = TFileStream(SendData, fmOpenRead).Size();
        HeaderLines.Add("Content-Length: " + std::to_string(length));
    }
}

void TPXHTTP::SendRequest() {
    // Sent by count: a long URL or many lines are no reason to refuse the request.
    const std::string head = HeaderLines.Text() + "\r\n";
    constexpr size_t kChunk = UINT16_MAX; // the most one SendBuffer takes
    for (size_t at = 0; at < head.size(); at += kChunk)
        SendBuffer(head.data() + at, static_cast<uint16_t>(std::min(kChunk, head.size() - at)));
    if (!SendsBody(Command)) return;
    if (OutputFileMode) {
        SendFile(SendData);
        return;
    }
    // Sent by count, not as a text: the announced length must arrive, NULs included.
    for (size_t at = 0; at < SendData.size(); at += kChunk)
        SendBuffer(SendData.data() + at,
                   static_cast<uint16_t>(std::min(kChunk, SendData.size() - at)));
}

// --- Reading the response ------------------------------------------------------------

// Waits for bytes; 0 at the server's orderly close. A reset, a time-out or an abort raises.
int TPXHTTP::ReceiveSome(char* into, int room, const char* abortText) {
    for (;;) {
        if (Canceled) {
            Canceled = false;
            throw EAbortError(TimedOut ? SilenceText() : abortText);
        }
        const int n = SocketRecv(into, room, 0);
        if (n > 0) {
            TimerOn(); // silence is measured from the last byte
            return n;
        }
        // A reset noticed by the layer first reads as an end afterwards.
        if (n == 0 && CloseError == 0) return 0;
        LastError = n == 0 ? WSAENOTCONN : WSAGetLastError();
        if (LastError == WSAEWOULDBLOCK) {
            WaitAndProcessMessages();
            continue;
        }
        // The socket was closed when the server's end was noticed with nothing left unread.
        if (LastError == WSAENOTCONN && CloseError == 0) return 0;
        if (LastError == WSAENOTCONN) LastError = CloseError;
        std::string text;
        LookupErrorMessage(LastError, text);
        if (LastError == WSAECONNRESET) text = "Connection reset by " + Host;
        throw ESockError(text);
    }
}

// The next line with its terminator; false when the server closed first (line then holds
// what came). Fails past the header limits.
bool TPXHTTP::NextLine(std::string& line, size_t limit, const char* abortText) {
    line.clear();
    for (;;) {
        const char* begin = IOBuffer.data() + inBegin_;
        const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', inEnd_ - inBegin_));
        const size_t take = lf ? static_cast<size_t>(lf - begin) + 1 : inEnd_ - inBegin_;
        if (line.size() + take > limit) Fail(sHeaderTooLarge + Host);
        line.append(begin, take);
        inBegin_ += take;
        if (lf) return true;
        inBegin_ = inEnd_ = 0;
        const int n = ReceiveSome(IOBuffer.data(), IOBufferSize, abortText);
        if (n == 0) return false;
        inEnd_ = static_cast<size_t>(n);
    }
}

namespace {

// A reply that precedes the real one on the same connection (100 Continue and the like).
bool IsInterim(int code) {
    return code >= 100 && code < 200;
}

bool NeverHasBody(int code) {
    return code == HttpNoContent || code == HttpNotModified;
}

// Whether the last of a Transfer-Encoding's codings is chunked, the one that frames the body.
bool EndsChunked(std::string_view codings) {
    const size_t comma = codings.rfind(',');
    if (comma != std::string_view::npos) codings.remove_prefix(comma + 1);
    return AsciiLower(Trim(codings, kHeaderBlanks)) == "chunked";
}

} // namespace

bool TPXHTTP::NextHeaderLine(std::string& line) {
    const bool complete =
        NextLine(line, std::min(MaxHeaderLineBytes, MaxHeaderBytes - headerBytes_), sReadlnAborted);
    headerBytes_ += line.size();
    if (++headerLines_ > MaxHeaderLines) Fail(sHeaderTooLarge + Host);
    return complete;
}

void TPXHTTP::TakeHeaderLine(const THeaderLine& parsed, bool& haveLength, bool& chunked) {
    switch (parsed.Kind) {
    case hlMalformed:
        Fail(sMalformedHeaderLine + Host);
    case hlSetCookie:
        ReceivedCookie = parsed.Value;
        break;
    case hlLocation:
        Location = parsed.Value;
        locationSeen_ = true;
        break;
    case hlContentLength:
        if (parsed.Length < 0) Fail(sBadContentLength + Host);
        if (haveLength && parsed.Length != BytesTotal) Fail(sConflictingLength + Host);
        haveLength = true;
        BytesTotal = parsed.Length;
        break;
    case hlTransferEncoding:
        chunked = EndsChunked(parsed.Value);
        break;
    default:
        break;
    }
}

void TPXHTTP::ReadResponseHead(std::string& head) {
    BytesTotal = 0;
    std::string line;
    const bool complete = NextHeaderLine(line);
    if (line.empty()) Fail(sNoReply + Host + " (connection closed)");
    const int16_t code = complete ? StatusCode(line) : 0;
    if (code == 0) Fail(sMalformedStatusLine + Host);
    ReplyCode = code;
    head += line;
    bool haveLength = false;
    bool chunked = false;
    for (;;) {
        if (!NextHeaderLine(line))
            Fail("Connection closed by " + Host + " inside the response header");
        const THeaderLine parsed = ParseHeaderLine(line);
        head += line;
        if (parsed.Kind == hlEnd) break;
        TakeHeaderLine(parsed, haveLength, chunked);
    }
    if (Command == cmdHead || NeverHasBody(ReplyCode))
        framing_ = TFraming::None;
    else if (chunked)
        framing_ = TFraming::Chunked;
    else if (haveLength)
        framing_ = TFraming::Length;
    else
        framing_ = TFraming::UntilClose;
    if (chunked) BytesTotal = 0; // the framing, not the length line, ends this body
}

void TPXHTTP::ReadHeader() {
    BytesTotal = 0;
    ReceivedCookie.clear();
    locationSeen_ = false;
    inBegin_ = inEnd_ = 0;
    headerBytes_ = 0;
    headerLines_ = 0;
    TimerOn();
    const auto timerOff = ScopeExit([this] { TimerOff(); });
    std::string head;
    do {
        head.clear();
        ReadResponseHead(head);
    } while (IsInterim(ReplyCode));
    if (OutputFileMode) {
        TFileStream file(Header, fmCreate);
        file.WriteString(head);
    } else {
        Header = std::move(head);
    }
}

void TPXHTTP::Deliver(const char* data, size_t n,
                      const std::function<void(const char*, size_t)>& sink) {
    sink(data, n);
    BytesRecvd += static_cast<int64_t>(n);
    if (OnPacketRecvd) OnPacketRecvd(this);
    ProcessMessages();
}

// count bytes, or (untilClose) everything up to the orderly close. False when the server
// closed before count bytes came.
bool TPXHTTP::ReadCounted(uint64_t count, bool untilClose,
                          const std::function<void(const char*, size_t)>& sink) {
    uint64_t left = count;
    while (untilClose || left > 0) {
        if (inBegin_ == inEnd_) {
            inBegin_ = 0;
            inEnd_ =
                static_cast<size_t>(ReceiveSome(IOBuffer.data(), IOBufferSize, sCaptureAborted));
            if (inEnd_ == 0) {
                // Over TLS only its own end marker tells a whole body from a cut one.
                if (untilClose && TlsUncleanEnd())
                    Fail("Connection closed by " + Host + " without the TLS end of data after " +
                         std::to_string(BytesRecvd) + " bytes");
                return untilClose;
            }
        }
        size_t n = inEnd_ - inBegin_;
        if (!untilClose && n > left) n = static_cast<size_t>(left);
        const char* at = IOBuffer.data() + inBegin_;
        inBegin_ += n;
        left -= n;
        Deliver(at, n, sink);
    }
    return true;
}

void TPXHTTP::ReadChunked(const std::function<void(const char*, size_t)>& sink) {
    std::string line;
    const auto closed = [&] {
        Fail("Connection closed inside a chunked body after " + std::to_string(BytesRecvd) +
             " bytes");
    };
    for (;;) {
        if (!NextLine(line, MaxHeaderLineBytes, sCaptureAborted)) closed();
        uint64_t size = 0;
        if (!ParseChunkSize(line, size)) Fail(sMalformedChunk + Host);
        if (size == 0) break;
        if (!ReadCounted(size, false, sink)) closed();
        if (!NextLine(line, MaxHeaderLineBytes, sCaptureAborted)) closed();
        if (line != "\r\n" && line != "\n") Fail(sMalformedChunk + Host);
    }
    // Trailer lines up to the empty one; they are read and dropped.
    for (int lines = 0;; ++lines) {
        if (!NextLine(line, MaxHeaderLineBytes, sCaptureAborted)) closed();
        if (line == "\r\n" || line == "\n") return;
        if (lines == MaxHeaderLines) Fail(sHeaderTooLarge + Host);
    }
}

void TPXHTTP::ReceiveBody() {
    BytesRecvd = 0;
    std::unique_ptr<TFileStream> file;
    std::function<void(const char*, size_t)> sink;
    if (OnBodyData) {
        sink = OnBodyData;
    } else if (InputFileMode) {
        file = std::make_unique<TFileStream>(Body, fmCreate);
        sink = [&file](const char* data, size_t n) {
            file->WriteBuffer(data, static_cast<int64_t>(n));
        };
    } else {
        Body.clear();
        if (framing_ == TFraming::Length)
            Body.reserve(static_cast<size_t>(std::min<int64_t>(BytesTotal, LargestReserve)));
        sink = [this](const char* data, size_t n) { Body.append(data, n); };
    }
    TimerOn();
    const auto timerOff = ScopeExit([this] { TimerOff(); });
    switch (framing_) {
    case TFraming::None:
        break;
    case TFraming::Length:
        if (!ReadCounted(static_cast<uint64_t>(BytesTotal), false, sink))
            Fail("Connection closed after " + std::to_string(BytesRecvd) + " of " +
                 std::to_string(BytesTotal) + " bytes");
        break;
    case TFraming::Chunked:
        ReadChunked(sink);
        break;
    case TFraming::UntilClose:
        ReadCounted(0, true, sink);
        break;
    }
}

// Lookup and connect failures in a user's words, each keeping its kind.
void TPXHTTP::ConnectToServer() {
    if (secure_ && !Proxy.empty()) throw ESockError(sHttpsThroughProxy);
    UseTLS = secure_;
    const std::string server = Proxy.empty() ? HostHeader() : Proxy;
    const std::string name = Proxy.empty() ? Host : Proxy;
    try {
        Connect();
    } catch (const EHostNotFound&) {
        throw EHostNotFound(sCouldNotResolve + name);
    } catch (const ESockTimeout& e) {
        const std::string limit = TimeOutText(ConnectTimeOut ? ConnectTimeOut : TimeOut);
        switch (e.Step) {
        case TSockStep::HostLookup:
            throw ESockTimeout(sCouldNotResolve + name + " within " + limit + " (time-out)",
                               e.Step);
        case TSockStep::Connect:
            throw ESockTimeout("No connection to " + server + " within " + limit + " (time-out)",
                               e.Step);
        case TSockStep::TlsHandshake:
            // The server is there but silent, as one that stops inside a transfer.
            throw EAbortError(SilenceText());
        }
        throw;
    } catch (const EConnectFailed& e) {
        if (e.ErrorNumber == WSAECONNREFUSED)
            throw EConnectFailed(sConnectionRefusedBy + server, e.ErrorNumber);
        std::string text;
        LookupErrorMessage(e.ErrorNumber, text);
        throw EConnectFailed("Could not connect to " + server +
                                 (text.empty() ? "" : ": " + text.substr(text.find(':') + 1)),
                             e.ErrorNumber);
    }
}

// One exchange on a connection of its own; the connection is closed however it ends.
void TPXHTTP::Exchange() {
    try {
        ConnectToServer();
        try {
            SendRequest();
        } catch (const EAbortError&) {
            if (!TimedOut) throw;
            throw EAbortError(Host + " took no request data for " + TimeOutText(TimeOut) +
                              " (time-out)");
        }
        ReplyCode = 0;
        ReadHeader();
        ReceiveBody();
        if (ReplyCode < SuccessBelow) {
            if (OnSuccess) OnSuccess(Command);
            ReportStatus(slTransaction, sTransactionCompleted);
        } else if (ReplyCode > FailureAbove) {
            if (OnFailure) OnFailure(Command);
        }
    } catch (...) {
        // Whatever ended the exchange, the connection goes before the failure is passed on.
        try {
            Disconnect();
        } catch (...) {
            // The failure that ended the exchange is the one to report.
        }
        throw;
    }
    Disconnect();
}

// Multiple Choices, Moved Permanently, Found, See Other, Temporary and Permanent Redirect.
static bool IsRedirect(int code) {
    return (code >= 300 && code <= 303) || code == 307 || code == 308;
}

void TPXHTTP::FollowRedirect() {
    if (!locationSeen_ || Location.empty()) throw Exception(sEmptyURL);
    const std::string target = ResolveReference(AbsoluteURL(), Location);
    const std::string scheme = SchemeOf(target);
    if (scheme != "http" && scheme != "https") throw Exception(sUnsupportedRedirect + scheme + ":");
    if (secure_ && scheme == "http" && !AllowDowngrade) throw Exception(sDowngradeRefused);
    // See Other asks for the result with a GET; the others repeat the request as it was.
    if (ReplyCode == HttpSeeOther && Command != cmdHead) Command = cmdGet;
    CurrentURL = target;
}

void TPXHTTP::DoRequest() {
    const auto forget = ScopeExit([this] {
        credentialsServer_.clear();
        urlCredentials_.clear();
    });
    for (int redirects = 0;; ++redirects) {
        ParseURL();
        if (redirects == 0) credentialsServer_ = ServerName();
        BuildHeader();
        if (OnAboutToSend) OnAboutToSend(this);
        Exchange();

        if (ReplyCode > SuccessBelow && ReplyCode < FailureAbove) {
            bool handled = false;
            if (!ReceivedCookie.empty()) HeaderInfo.Cookie = ReceivedCookie;
            if (OnRedirect) OnRedirect(handled);
            if (handled) return;
        }
        if (ReplyCode == HttpUnauthorized && OnAuthenticationNeeded) OnAuthenticationNeeded(this);

        // Only the redirect codes name a new target; any other code ends the operation
        // here, as repeating it would ask the same question again.
        if (!IsRedirect(ReplyCode)) return;
        if (redirects == MaxRedirects) throw Exception(sTooManyRedirects);
        FollowRedirect();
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
