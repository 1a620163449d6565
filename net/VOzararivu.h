#pragma once
// The socket base of the internet components: one outgoing TCP connection at a time on a
// non-blocking socket whose notifications arrive as messages, presented as calls that
// block while they keep processing messages, so the user interface stays alive.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/ESockError.h"
#include "net/TExStringList.h"
#include "net/TThreadTimer.h"
#include "net/TlsConnection.h"
#include "platform/EventLayer.h"
#include "platform/SocketAddress.h"

// Socket notifications (FD_* in the low word, error number in the high word) and the
// completion of a host lookup.
inline constexpr unsigned SockMsgSelect = WM_USER + 101; // 1125
inline constexpr unsigned SockMsgLookup = WM_USER + 102; // 1126

class VOzararivu {
public:
    using TNotifyEvent = std::function<void(VOzararivu* Sender)>;
    using THandlerEvent = std::function<void(bool& Handled)>;
    using TOnHostResolved = std::function<void(VOzararivu* Sender)>;
    using TOnStatus = std::function<void(VOzararivu* Sender, const std::string& Status)>;
    using TOnSocketError =
        std::function<void(VOzararivu* Sender, uint16_t ErrorNumber, const std::string& Message)>;

    // The transfer area; IOBuffer has 4 spare bytes beyond it.
    static constexpr int IOBufferSize = 65536;

    VOzararivu();
    virtual ~VOzararivu();
    VOzararivu(const VOzararivu&) = delete;
    VOzararivu& operator=(const VOzararivu&) = delete;

    // --- Connection ------------------------------------------------------------------
    // Waits for a peer on a listening socket; returns the data socket.
    virtual int Accept();
    // Resolves Proxy or Host and connects; returns only connected. Raises EHostNotFound,
    // ESockTimeout, ESockCancelled, EConnectFailed or another ESockError.
    virtual void Connect();
    virtual void Disconnect();
    // Sends command as a line and returns the reply line; sets LastReply and ReplyCode.
    virtual std::string Transaction(const std::string& Command);
    // Ends the wait or transfer under way at its next test of Canceled.
    virtual void Abort();
    void Cancel();

    // --- Building blocks -------------------------------------------------------------
    void ResolveHost();
    void RequestCloseSocket();
    bool DataAvailable();
    void InitWinsock();
    // Raises ESockError (after OnSocketError) for the last error unless it is ignoredCode
    // or 10000 and below; message receives the error's text or empty.
    void CheckSocketError(int IgnoredCode, std::string& Message);
    void CheckSocketError(int IgnoredCode);
    void LookupErrorMessage(int Code, std::string& Message);
    void ReportStatus(int Level, std::string_view Text);
    void TimerOn();
    void TimerOff();
    void TimerFired();

    // --- Transfers on the connected socket -------------------------------------------
    // As SockRecv and SockSend on SocketHandle, through TLS when the connection speaks it.
    int SocketRecv(void* Buffer, int Length, int Flags);
    int SocketSend(const void* Buffer, int Length);
    // The connection speaks TLS and the server ended it without TLS's end marker.
    bool TlsUncleanEnd() const { return tls_ && tls_->UncleanEnd(); }
    // Length 0 sends up to the first NUL of buffer.
    void SendBuffer(const void* Buffer, uint16_t Length);
    // Sends text up to its first NUL; a text of 65,536 characters or more is a range error.
    void Write(const std::string& Text);
    void Writeln(const std::string& Text);
    // The next line with its LF (and CR); empty when the peer closed.
    std::string ReadLn();
    void SendFile(const std::string& FileName);
    // Receives until the peer closes, into a new file / into text (MaxLength -1: no limit).
    void CaptureFile(const std::string& FileName);
    void CaptureString(std::string& Text, int MaxLength);

    // --- Fields ----------------------------------------------------------------------
    std::array<char, IOBufferSize + 4> IOBuffer{};
    TNotifyEvent OnDataReady;
    TNotifyEvent OnAcceptReady;
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TOnSocketError OnSocketError;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;
    TExStringList WinsockInfo;
    int64_t BytesSent = 0;
    bool Canceled = false;
    bool Destroying = false;
    int32_t LastError = 0;
    // Milliseconds of silence that end a wait or transfer; 0 waits for ever.
    int32_t TimeOut = 0;
    // Limit for the host lookup and the connect; 0: TimeOut applies there too.
    int32_t ConnectTimeOut = 0;
    int32_t ReportLevel = 0;
    std::string StatusText;
    std::string Proxy;
    int32_t ProxyPort = 0;
    std::unique_ptr<TThreadTimer> Timer;
    bool LastEventOk = false;
    bool TimedOut = false;
    int32_t Port = 0;
    int64_t BytesTotal = 0;
    int64_t BytesRecvd = 0;
    TNotifyEvent OnPacketRecvd;
    TNotifyEvent OnPacketSent;
    bool WaitDone = false;
    WSADATA WsaData;
    sockaddr_in RemoteAddr{};
    std::string Host;
    std::vector<char> HostEntBuffer;
    std::string LastReply;
    int16_t ReplyCode = 0;
    int SocketHandle = INVALID_SOCKET;
    HWND WindowHandle = 0;
    bool Connected = false;
    // Connect speaks TLS over the connection: handshake, certificate checked against Host.
    bool UseTLS = false;
    // Certificates trusted for TLS instead of the system store; empty: the system store.
    std::string CAFile;
    // The error number of the last failed connect or of the peer's reset; 0 for an
    // orderly close. Cleared by Connect.
    int32_t CloseError = 0;

protected:
    // Dispatches a socket notification or a lookup completion.
    void HandleSocketMessage(unsigned Msg, uintptr_t WParam, intptr_t LParam);

private:
    void StartWinsock();
    void OpenSocket(bool withLinger);
    void OpenSocket6();
    void ResolveRemote();
    void AwaitConnection();
    void ArmTimer(int32_t ms);
    void StartTls();

    std::unique_ptr<TMessageTarget> window_;
    uintptr_t lookupTask_ = 0;
    std::unique_ptr<TTlsConnection> tls_;
};
