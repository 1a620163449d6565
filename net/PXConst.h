/*
 * Gathers as named constants the texts that the socket component and the HTTP client report and
 * raise, the numeric status levels, a table of Winsock error numbers with their texts, and fixed
 * request header lines. TPXHTTP builds most of its failure messages by concatenation: many of
 * these texts end in a blank and get a host, server or scheme appended, so changing one changes
 * every message that starts with it. TPXHTTP::BuildHeader adds the request lines at the end to
 * every request header it builds.
 */
#pragma once
// The texts of the internet components: status names, failures and socket error numbers.

// --- Socket component ---------------------------------------------------------------

// Status texts, reported to OnStatus.
inline constexpr const char* sCreate = "Create";
inline constexpr const char* sDestroy = "Destroy";
inline constexpr const char* sConnecting = "Connecting";
inline constexpr const char* sDisconnecting = "Disconnecting";
inline constexpr const char* sCanceling = "Canceling";
inline constexpr const char* sAbort = "Abort";
inline constexpr const char* sResolveHost = "Resolve Host";
inline constexpr const char* sTimerOn = "Timer On";
inline constexpr const char* sTimerOff = "Timer Off";
inline constexpr const char* sTimerTriggered = "Timer Triggered";
inline constexpr const char* sInitializingWinsock = "Initializing Winsock";
inline constexpr const char* sLookingUpErrorMessage = "Looking Up Error Message";
inline constexpr const char* sDataAvailable = "Data Available";
inline constexpr const char* sSendingBuffer = "Sending Buffer";
inline constexpr const char* sAccepting = "Accepting";
inline constexpr const char* sRequestCloseSocket = "Request Close Socket";
inline constexpr const char* sWrite = "Write";
inline constexpr const char* sWriteln = "Writeln";
inline constexpr const char* sReadLn = "ReadLn";
inline constexpr const char* sTransaction = "Transaction";
inline constexpr const char* sSendFile = "SendFile";
inline constexpr const char* sCaptureFile = "CaptureFile";
inline constexpr const char* sCaptureString = "Capture String";

// Status levels.
inline constexpr int slTrace = 8;
// With slTrace's 8, the levels are the single bits 1, 2, 4 and 8; TPXHTTP reports
// sTransactionCompleted at slTransaction.
inline constexpr int slTransfer = 4;
inline constexpr int slTransaction = 2;
inline constexpr int slReply = 1;

// Failures.
inline constexpr const char* sAlreadyConnected = "Already connected";
inline constexpr const char* sHostLookupTimedOut = "Host Lookup Timed Out";
inline constexpr const char* sHostLookupCanceled = "Host Lookup Canceled";
inline constexpr const char* sHostLookupFailed = "Host Lookup Failed";
inline constexpr const char* sNullRemoteAddress = "Null Remote Address";
inline constexpr const char* sConnectionTimedOut = "Connection Timed out";
inline constexpr const char* sConnectionCanceled = "Connection Canceled";
inline constexpr const char* sConnectionFailed = "Connection Failed";
inline constexpr const char* sWinsockInitFailed = "Initializaton of windows sockets failed";
inline constexpr const char* sAcceptingCanceled = "Accepting Canceled";
inline constexpr const char* sErrorCreatingDataConnection = "Error creating Data Connection";
inline constexpr const char* sNoTimer = "No Timer";
inline constexpr const char* sSendAborted = "Socket send aborted";
// TPXHTTP passes this text as the abort text while it reads header lines, and sCaptureAborted
// while it reads a body, chunk lines included; ReceiveSome raises it as EAbortError after a cancel
// that was not a time-out.
inline constexpr const char* sReadlnAborted = "Socket readln aborted";
inline constexpr const char* sCaptureAborted = "Socket capture aborted";
// Ends in "No. " and a blank: the text is a prefix, not a whole message.
inline constexpr const char* sUnknownError = "Unknown Error No. ";

// Socket error numbers and their texts, searched in order; the last row never matches.
struct TSockErrorText {
    // Rows run in ascending order, 10004 to 10093 and then 11001 to 11004 for name lookup, with 0
    // in the final row.
    int Code;
    // A string literal with static storage, so the table holds only pointers and needs no
    // construction at run time.
    const char* Text;
};
// A new row goes before the code 0 row so that row stays last.
inline constexpr TSockErrorText SockErrorTexts[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
    {0, "Unrecognized error code"},
};

// --- HTTP client ---------------------------------------------------------------------

inline constexpr const char* sEmptyURL = "Empty URL";
// FollowRedirect also raises sEmptyURL when a redirect reply had no Location line or an empty one.
inline constexpr const char* sInvalidURL = "Invalid URL";
// SplitURL raises this unless allowHttps; TPXHTTP::ParseURL passes true and decides on schemes
// itself.
inline constexpr const char* sHttpsNotSupported = "HTTP Secure Socket is not supported";
// DoRequest raises this on a redirect reply once MaxRedirects redirects were followed: with
// MaxRedirects at 5, the sixth redirect reply raises it.
inline constexpr const char* sTooManyRedirects = "Too many redirects";
// Reported after a reply code below 299 has fired OnSuccess, before the connection is closed.
inline constexpr const char* sTransactionCompleted = "Transaction Completed";
inline constexpr const char* sErrorDuringEncode = "Error during encode";
// Failures of a download in a user's words; the HOST, sizes and times are appended or
// put around them by the client.
inline constexpr const char* sCouldNotResolve = "Could not resolve host ";
// Raised for WSAECONNREFUSED with the server appended: the Host line's text, with the port when it
// is not the default, or the proxy.
inline constexpr const char* sConnectionRefusedBy = "Connection refused by ";
// Raised when the first line ends without a terminator or StatusCode gives 0 for it.
inline constexpr const char* sMalformedStatusLine = "Malformed status line from ";
inline constexpr const char* sMalformedHeaderLine = "Malformed header line from ";
inline constexpr const char* sBadContentLength = "Invalid Content-Length from ";
// A repeated Content-Length with the same value passes; a different one raises this, and one that
// is not plain digits raises sBadContentLength.
inline constexpr const char* sConflictingLength = "Conflicting Content-Length values from ";
// Raised for a chunk-size line ParseChunkSize refuses, and when a chunk's data is not followed by
// an empty line.
inline constexpr const char* sMalformedChunk = "Malformed chunked body from ";
// Raised for a line over 64 KiB, for a header over 1 MiB or 1000 lines, interim replies counted
// in, and for a chunked body's lines or trailers past the same limits.
inline constexpr const char* sHeaderTooLarge = "Response header too large from ";
// Raised with the host and " (connection closed)" when the server closes before sending a single
// byte.
inline constexpr const char* sNoReply = "No reply from ";
// ParseURL appends the scheme and ": (only http: and https: URLs)", giving "Unsupported URL scheme
// ftp: (only http: and https: URLs)".
inline constexpr const char* sUnsupportedScheme = "Unsupported URL scheme ";
inline constexpr const char* sUnsupportedRedirect = "Redirect to unsupported scheme ";
inline constexpr const char* sRedirectWithoutLocation = "Redirect without a Location from ";
inline constexpr const char* sTlsHandshakeTimedOut = "TLS handshake timed out";
// Raised unless AllowDowngrade is set.
inline constexpr const char* sDowngradeRefused = "Redirect from https: to http: refused";
// ConnectToServer raises this before any connect when an https: URL meets a set Proxy.
inline constexpr const char* sHttpsThroughProxy = "HTTPS through a proxy is not supported";

// Request lines every verb sends.
inline constexpr const char* sAcceptLine1 =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff";
// BuildHeader adds both Accept lines right after Host, and the Content-type line after
// Authorization, whatever the verb.
inline constexpr const char* sAcceptLine2 =
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript";
inline constexpr const char* sContentTypeLine = "Content-type: application/x-www-form-urlencoded";
