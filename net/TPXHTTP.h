#pragma once
// The HTTP/1.0 client, over TLS for https: URLs: every operation is one or more exchanges, each on
// a connection of its own (connect, request, response header, body, disconnect). A body ends where
// its Content-Length or its chunked framing says, else at the server's orderly close; anything
// short of that raises, so a normal return always means a complete reply.
#include <functional>
#include <string>

#include "net/HttpParse.h"
#include "net/TExStringList.h"
#include "net/TimeOuts.h"
#include "net/VOzararivu.h"

// Values for the optional request lines; an empty value sends no line.
class THeaderInfo {
public:
    std::string LocalMailAddress;
    std::string LocalProgram;
    std::string Cookie;
    std::string Referer;
    std::string UserId;
    std::string Password;
};

class TPXHTTP : public VOzararivu {
public:
    using TResultEvent = std::function<void(CmdType Cmd)>;
    // Receives the body chunk by chunk instead of Body (string or file).
    using TBodyDataEvent = std::function<void(const char* Data, size_t Size)>;

    // Redirects one operation follows before it gives up with "Too many redirects".
    static constexpr int MaxRedirects = 20;

    TPXHTTP();
    ~TPXHTTP() override;

    // Ends whatever the component waits for; the operation under way raises its abort error.
    void Abort() override;

    // The request loop shared by every operation.
    virtual void DoRequest();
    // CurrentURL -> Host (when named), Port, RequestPath; may append "/" to CurrentURL.
    virtual void ParseURL();
    // Fills HeaderLines for Command.
    virtual void BuildHeader();
    // Status line and header lines of one response, into Header (or its file).
    virtual void ReadHeader();
    // HeaderLines, the blank line and, for the verbs that carry one, the body.
    virtual void SendRequest();

    virtual void Options(const std::string& URL);
    virtual void Get(const std::string& URL);
    // Data is URL-encoded when EncodePostData is set (and OutputFileMode is not).
    virtual void Post(const std::string& URL, const std::string& Data);
    virtual void Put(const std::string& URL, const std::string& Data);
    virtual void Head(const std::string& URL);
    virtual void Patch(const std::string& URL, const std::string& Data);
    virtual void Delete(const std::string& URL);
    virtual void Trace(const std::string& URL, const std::string& Data);
    // Destination goes out in a "URI-header: " line.
    virtual void Copy(const std::string& URL, const std::string& Destination);
    virtual void Move(const std::string& URL, const std::string& Destination);
    // Value goes out in a "Link: " line; neither sends a body.
    virtual void Link(const std::string& URL, const std::string& Value);
    virtual void Unlink(const std::string& URL, const std::string& Value);
    // A GET that carries a body: "QUERY", the safe verb with request content.
    virtual void Query(const std::string& URL, const std::string& Data);

    // String mode: the received body. InputFileMode: the name of the file that receives it.
    std::string Body = "Default.htm";
    // String mode: the received header lines. OutputFileMode: the name of their file.
    std::string Header = "Head.txt";
    std::string RequestPath;
    TExStringList HeaderLines;
    std::string Location;
    THeaderInfo HeaderInfo;
    std::string ReceivedCookie;
    bool InputFileMode = false;
    // Also: SendData names the file whose content is the request body.
    bool OutputFileMode = false;
    bool EncodePostData = true;
    std::string SendData;
    std::string URIValue;
    std::string CurrentURL;
    CmdType Command = cmdGet;
    TResultEvent OnSuccess;
    TResultEvent OnFailure;
    TNotifyEvent OnAboutToSend;
    THandlerEvent OnRedirect;
    TNotifyEvent OnAuthenticationNeeded;
    // Optional: when assigned, every response's body goes here and Body is left alone.
    TBodyDataEvent OnBodyData;
    // A GET asks for the body from this byte on ("Range: bytes=N-") when above 0; the
    // reply's status and Content-Range tell whether the server did (see PartialDownload.h).
    int64_t RangeStart = 0;
    // Follow a redirect from https: to plain http:; refused otherwise.
    bool AllowDowngrade = false;

private:
    enum class TFraming { None, Length, Chunked, UntilClose };

    void Exchange();
    void ConnectToServer();
    void ReceiveBody();
    void FollowRedirect();
    std::string ServerName() const;
    int32_t DefaultPort() const { return secure_ ? 443 : 80; }
    std::string HostHeader() const;
    std::string AbsoluteURL() const;
    // The failure of a wait that the silence time-out ended.
    std::string SilenceText() const;

    // Reading the response: a window [inBegin_, inEnd_) of IOBuffer holds what arrived and
    // was not taken yet.
    int ReceiveSome(char* into, int room, const char* abortText);
    bool NextLine(std::string& line, size_t limit, const char* abortText);
    // The next line of a response header, within the header's limits; false when the server
    // closed first.
    bool NextHeaderLine(std::string& line);
    // One response's status line and header lines, appended to head; sets ReplyCode and,
    // from the lines, the cookie, Location, BytesTotal and the body's framing.
    void ReadResponseHead(std::string& head);
    void TakeHeaderLine(const THeaderLine& parsed, bool& haveLength, bool& chunked);
    void Deliver(const char* data, size_t n, const std::function<void(const char*, size_t)>& sink);
    void ReadChunked(const std::function<void(const char*, size_t)>& sink);
    bool ReadCounted(uint64_t count, bool untilClose,
                     const std::function<void(const char*, size_t)>& sink);
    [[noreturn]] void Fail(const std::string& message);

    size_t inBegin_ = 0, inEnd_ = 0;
    size_t headerBytes_ = 0;
    int headerLines_ = 0;
    TFraming framing_ = TFraming::UntilClose;
    bool locationSeen_ = false;
    std::string scheme_;  // of CurrentURL; empty when it named none
    bool secure_ = false; // the exchange speaks TLS (the last scheme named was https)

    // "host:port" of the operation under way before any redirect; empty between operations.
    std::string credentialsServer_;
    // "user:password" from the URL the operation started with.
    std::string urlCredentials_;
    void Run(CmdType command, const std::string& url);
};

// "60 s", "0.1 s": a time-out for messages.
std::string TimeOutText(int32_t ms);
