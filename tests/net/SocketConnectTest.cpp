// The socket component's connection life: lookup, connect, failures, close, status.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "net/PXConst.h"
#include "net/VOzararivu.h"
#include "platform/SocketAddress.h"
#include "tests/TestSockets.h"
#include "tests/TestSystem.h"
#include "tests/net/SocketTestSupport.h"

namespace {

// Runs one Connect and turns its outcome into a string. An abort gets the prefix "abort:" so it
// can't be mistaken for a plain socket error text, any other ESockError gives its bare message,
// and a normal return gives "connected". EAbortError is tried before ESockError, and any other
// exception reaches the test and fails it.
std::string ConnectError(VOzararivu& s) {
    try {
        s.Connect();
    } catch (const EAbortError& e) {
        return "abort:" + e.Message;
    } catch (const ESockError& e) {
        return e.Message;
    }
    return "connected";
}

// A dotted address needs no lookup, so OnHostResolved must stay at zero while OnConnect fires
// once. The server never accepts; the handshake completes in its listen queue. A second Connect on
// the connected component must fail with sAlreadyConnected.
TEST(SocketConnect, NumericHostConnectsWithoutLookup) {
    TTestListener server;
    VOzararivu s;
    int resolved = 0, connects = 0;
    s.OnHostResolved = [&](VOzararivu*) { ++resolved; };
    s.OnConnect = [&](VOzararivu*) { ++connects; };
    s.Host = "127.0.0.1";
    s.Port = server.Port;
    s.Connect();
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(resolved, 0);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(s.RemoteAddr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ConnectError(s), sAlreadyConnected);
}

// A name goes through lookup and fires OnHostResolved once. The check expects "localhost" to
// resolve to the IPv4 loopback.
TEST(SocketConnect, HostNameIsLookedUp) {
    TTestListener server;
    VOzararivu s;
    int resolved = 0;
    s.OnHostResolved = [&](VOzararivu*) { ++resolved; };
    s.Host = "localhost";
    s.Port = server.Port;
    s.Connect();
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(s.RemoteAddr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

// The host can't resolve and nobody listens on its port, so only a connect to Proxy:ProxyPort can
// succeed. RemoteAddr's port, taken out of network order, shows which target was used.
TEST(SocketConnect, ProxyReplacesHostAndPort) {
    TTestListener proxy;
    VOzararivu s;
    s.Host = "no-such-host.invalid";
    s.Port = UnusedPort();
    s.Proxy = "127.0.0.1";
    s.ProxyPort = proxy.Port;
    s.Connect();
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(ntohs(s.RemoteAddr.sin_port), proxy.Port);
}

// Rows differ in whether the handler claims the host is handled and whether it also repairs Host.
// In every row OnInvalidHost runs once per Connect. If the handler claims the host is handled but
// leaves it empty, the lookup is retried and still ends in sNullRemoteAddress.
TEST(SocketConnect, InvalidHostIsOfferedOnceThenNullRemoteAddress) {
    struct Case {
        bool handled;
        bool fixHost;
        int expectedCalls;
        const char* outcome;
    };
    const Case cases[] = {
        {false, false, 1, sNullRemoteAddress},
        {true, false, 1, sNullRemoteAddress}, // one more lookup, then no further offer
        {true, true, 1, "connected"},
    };
    TTestListener server;
    for (const auto& c : cases) {
        VOzararivu s;
        s.Host = ""; // fails the lookup at once
        s.Port = server.Port;
        int calls = 0;
        // The handler captures this iteration's s by reference, so the Host it writes is what the
        // retried lookup sees.
        s.OnInvalidHost = [&](bool& handled) {
            ++calls;
            handled = c.handled;
            if (c.fixHost) s.Host = "127.0.0.1";
        };
        EXPECT_EQ(ConnectError(s), c.outcome) << c.handled << c.fixHost;
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

// Nobody listens on an UnusedPort, so the connect is refused. OnConnectionFailed fires once, the
// message is sConnectionFailed, and Connected stays false.
TEST(SocketConnect, RefusedPortFailsTheConnect) {
    VOzararivu s;
    int failed = 0;
    s.OnConnectionFailed = [&](VOzararivu*) { ++failed; };
    s.Host = "127.0.0.1";
    s.Port = UnusedPort();
    EXPECT_EQ(ConnectError(s), sConnectionFailed);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(s.Connected);
}

TEST(SocketConnect, EachFailureHasATypeOfItsOwn) {
    // Catches run from the specific failure types down to ESockError, so a row reads "other:" only
    // when no specific type matched. A time-out is further split by the step it happened in.
    const auto kind = [](VOzararivu& s) -> std::string {
        try {
            s.Connect();
        } catch (const ESockTimeout& e) {
            return e.Step == TSockStep::Connect ? "time-out in connect" : "time-out elsewhere";
        } catch (const ESockCancelled&) {
            return "cancelled";
        } catch (const EHostNotFound&) {
            return "no address";
        } catch (const EConnectFailed& e) {
            return "failed " + std::to_string(e.ErrorNumber);
        } catch (const ESockError& e) {
            return "other: " + e.Message;
        }
        return "connected";
    };
    // One unanswered port serves three rows: a 50 ms time-out there ends in connect, the abort row
    // ends through the posted message, and the empty host fails at lookup.
    TUnansweredPort unanswered;
    const struct {
        std::string host;
        int port;
        int32_t timeOut;
        bool abort;
        std::string kind;
    } cases[] = {
        {"127.0.0.1", UnusedPort(), 0, false, "failed " + std::to_string(WSAECONNREFUSED)},
        {"127.0.0.1", unanswered.Listener.Port, 50, false, "time-out in connect"},
        {"127.0.0.1", unanswered.Listener.Port, 0, true, "cancelled"},
        {"", unanswered.Listener.Port, 0, false, "no address"},
    };
    for (const auto& c : cases) {
        VOzararivu s;
        s.Host = c.host;
        s.Port = c.port;
        s.TimeOut = c.timeOut;
        // A target is made for every row, but only the abort row posts to it. The message is
        // handled while Connect waits, and Abort on that same component ends the wait as
        // ESockCancelled.
        TMessageTarget button([&](unsigned, uintptr_t, intptr_t) {
            s.Abort();
            return intptr_t{0};
        });
        if (c.abort) PostMessage(button.Handle(), WM_USER, 0, 0);
        EXPECT_EQ(kind(s), c.kind);
    }
}

// With a 50 ms time-out against a full queue, Connect reports sConnectionTimedOut, fires
// OnConnectionFailed once and sets TimedOut.
TEST(SocketConnect, TimeOutDuringConnectIsReportedAsTimeOut) {
    TUnansweredPort port;
    VOzararivu s;
    int failed = 0;
    s.OnConnectionFailed = [&](VOzararivu*) { ++failed; };
    s.Host = "127.0.0.1";
    s.Port = port.Listener.Port;
    s.TimeOut = 50;
    EXPECT_EQ(ConnectError(s), sConnectionTimedOut);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(s.TimedOut);
    EXPECT_TRUE(s.Canceled); // the time-out aborts, yet is named first
}

// The message is posted before Connect and is handled only once Connect waits on the unanswered
// port, so it ends that wait. Disconnect and a listening port must then give "connected", so the
// cancel does not carry over.
TEST(SocketConnect, AbortFromAMessageCancelsTheConnectWait) {
    TUnansweredPort port;
    VOzararivu s;
    s.Host = "127.0.0.1";
    s.Port = port.Listener.Port;
    TMessageTarget button([&](unsigned, uintptr_t, intptr_t) {
        s.Abort();
        return intptr_t{0};
    });
    PostMessage(button.Handle(), WM_USER, 0, 0);
    EXPECT_EQ(ConnectError(s), sConnectionCanceled);
    // The next connect starts clean.
    TTestListener server;
    s.Disconnect();
    s.Port = server.Port;
    EXPECT_EQ(ConnectError(s), "connected");
}

// After Disconnect, SocketHandle is still valid but has no peer: it is a fresh socket. That lets
// the same object Connect again with its Host and Port unchanged.
TEST(SocketConnect, DisconnectReplacesTheSocket) {
    TTestListener server;
    VOzararivu s;
    int disconnects = 0;
    s.OnDisconnect = [&](VOzararivu*) { ++disconnects; };
    s.Host = "127.0.0.1";
    s.Port = server.Port;
    s.Connect();
    s.Disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(s.Connected);
    ASSERT_NE(s.SocketHandle, INVALID_SOCKET);
    EXPECT_FALSE(testsock::HasPeer(s.SocketHandle));
    s.Connect(); // the same object connects again
    EXPECT_TRUE(s.Connected);
}

// The server accepts and closes without sending anything. The component learns of the close only
// while processing messages, so the loop pumps until Connected drops, and OnDisconnect must fire
// exactly once.
TEST(SocketConnect, PeerCloseWithNothingUnreadClosesTheComponent) {
    TTestListener server;
    VOzararivu s;
    int disconnects = 0;
    s.OnDisconnect = [&](VOzararivu*) { ++disconnects; };
    s.Host = "127.0.0.1";
    s.Port = server.Port;
    s.Connect();
    testsock::Close(server.AcceptPeer());
    while (s.Connected)
        WaitAndProcessMessages();
    EXPECT_EQ(disconnects, 1);
}

// Only texts found in traces or transfers are compared, and others are ignored. Levels 0 and 1
// report none of them, level 4 only the transfer texts, and level 8 both sets. Below 8, no trace
// text may appear at all.
TEST(SocketConnect, ReportLevelFiltersStatusTexts) {
    struct Case {
        int level;
        std::set<std::string> reported;
    };
    const std::set<std::string> traces = {sConnecting, sTimerOn, sTimerOff, sWrite, sDisconnecting};
    const std::set<std::string> transfers = {sSendingBuffer, sRequestCloseSocket};
    const Case cases[] = {
        {0, {}},
        {1, {}},
        {4, transfers},
        {8,
         [&] {
             auto all = traces;
             all.insert(transfers.begin(), transfers.end());
             return all;
         }()},
    };
    TTestListener server;
    for (const auto& c : cases) {
        std::set<std::string> seen; // outlives the component, which reports "Destroy"
        VOzararivu s;
        s.ReportLevel = c.level;
        s.OnStatus = [&](VOzararivu*, const std::string& text) { seen.insert(text); };
        s.Host = "127.0.0.1";
        s.Port = server.Port;
        s.Connect();
        s.Write("x");
        s.Disconnect();
        std::set<std::string> relevant;
        for (const auto& t : seen) {
            if (traces.contains(t) || transfers.contains(t)) relevant.insert(t);
        }
        EXPECT_EQ(relevant, c.reported) << "level " << c.level;
        if (c.level < 8) {
            EXPECT_TRUE(std::none_of(seen.begin(), seen.end(),
                                     [&](auto& t) { return traces.contains(t); }));
        }
        // From level 4 the last status kept is the close request made by Disconnect. Below that,
        // StatusText stays empty.
        EXPECT_EQ(s.StatusText, c.level >= 4 ? sRequestCloseSocket : "");
        // Each row's pending connection is accepted and closed, so connections don't pile up in
        // the shared listener's queue across rows.
        testsock::Close(server.AcceptPeer());
    }
}

// The component's own SocketHandle is bound to a loopback port the system chooses and set
// listening. Accept returns a new descriptor for the client and records the client's port in
// RemoteAddr. The two one-byte receives show that the "hi" the client sent arrives on that
// descriptor.
TEST(SocketConnect, AcceptTakesAPeerOfAListeningSocket) {
    VOzararivu s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(SockBind(s.SocketHandle, &a, sizeof a), 0);
    ASSERT_EQ(SockListen(s.SocketHandle, 4), 0);
    const int client = testsock::Connect(testsock::LocalPort(s.SocketHandle));
    ASSERT_GE(client, 0);
    int data = s.Accept();
    ASSERT_GE(data, 0);
    SendAll(client, "hi");
    char buf[2];
    EXPECT_EQ(testsock::Receive(data, buf, 1), 1);
    EXPECT_EQ(testsock::Receive(data, buf + 1, 1), 1);
    EXPECT_EQ(ntohs(s.RemoteAddr.sin_port), testsock::LocalPort(client));
    SockClose(data);
    testsock::Close(client);
}

// LookupErrorMessage replaces the message, as the "stale" start value shows. Zero gives an empty
// string, a known code gives "code:text", and an unknown code gives "Unknown Error No. code".
TEST(SocketErrors, MessageIsTheNumberWithItsTextOrUnknown) {
    struct Case {
        int code;
        const char* message;
    };
    const Case cases[] = {
        {0, ""},
        {10061, "10061:Connection refused"},
        {10035, "10035:Operation would block"},
        {11004, "11004:Valid name, no data record of requested type"},
        {12345, "Unknown Error No. 12345"},
    };
    VOzararivu s;
    for (const auto& c : cases) {
        std::string message = "stale";
        s.LookupErrorMessage(c.code, message);
        EXPECT_EQ(message, c.message);
    }
}

// CheckSocketError reads the error set by WSASetLastError and stores it in LastError. It raises
// only for codes above 10000 that differ from the ignored one passed in, so 0, 10000 and
// WSAEWOULDBLOCK don't raise. When it raises, OnSocketError gets the code and its text. When it
// doesn't, the message is cleared.
TEST(SocketErrors, CheckSocketErrorRaisesAboveTenThousandExceptTheIgnoredCode) {
    struct Case {
        int error;
        bool raises;
    };
    const Case cases[] = {
        {0, false}, {10000, false}, {WSAEWOULDBLOCK, false}, {WSAECONNRESET, true}};
    VOzararivu s;
    for (const auto& c : cases) {
        int reported = 0;
        s.OnSocketError = [&](VOzararivu*, uint16_t code, const std::string& text) {
            EXPECT_EQ(code, c.error);
            EXPECT_EQ(text, "10054:Connection reset by peer");
            ++reported;
        };
        WSASetLastError(c.error);
        std::string message = "stale";
        if (c.raises) {
            EXPECT_THROW(s.CheckSocketError(WSAEWOULDBLOCK, message), ESockError);
        } else {
            EXPECT_NO_THROW(s.CheckSocketError(WSAEWOULDBLOCK, message));
            EXPECT_EQ(message, "");
        }
        EXPECT_EQ(reported, c.raises ? 1 : 0);
        EXPECT_EQ(s.LastError, c.error);
    }
}

// AddressSanitizer's own checks open descriptors, which this test takes away on purpose.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerNeedsDescriptors = true;
#else
// A constant in both builds keeps the skip an ordinary runtime check.
constexpr bool kSanitizerNeedsDescriptors = false;
#endif

// The second component's start-up fails under exhausted descriptors with sWinsockInitFailed plus
// the system's text. After first is released, a new component must again fill all six WinsockInfo
// lines.
TEST(SocketConnect, PosixOnly_StartUpFailureNamesItsCause) {
    if (!testsys::kDescriptorLimits) GTEST_SKIP() << "no limit on a process's descriptors here";
    if (kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizer needs the descriptors it takes";
    auto first = std::make_unique<VOzararivu>(); // the layer is up before descriptors run out
    std::string message = "no failure";
    {
        // The descriptors come back when this scope ends, before the later components are made.
        const testsys::TNoFreeDescriptors exhausted;
        try {
            VOzararivu second;
        } catch (const ESockError& e) {
            message = e.Message;
        }
    }
    EXPECT_EQ(message, std::string(sWinsockInitFailed) + ": 10024:Too many open files");
    first.reset();
    VOzararivu again; // the first live one again, as the failed one gave its count back
    EXPECT_EQ(again.WinsockInfo.Count(), 6);
}

// Only the first live component fills WinsockInfo: six lines, the version first and the UDP size
// last. A second component made while it lives gets none.
TEST(SocketConnect, WinsockInfoIsFilledByTheFirstLiveComponent) {
    auto first = std::make_unique<VOzararivu>();
    VOzararivu second;
    ASSERT_EQ(first->WinsockInfo.Count(), 6);
    EXPECT_EQ(first->WinsockInfo[0], "Version= 1.1");
    EXPECT_EQ(first->WinsockInfo[5].rfind("Max Udp pack size= ", 0), 0u);
    // The layer's own number where it stands in for Windows Sockets; Windows gives its own.
    if (!testsys::kWindows) {
        EXPECT_EQ(first->WinsockInfo[5], "Max Udp pack size= 65507");
    }
    EXPECT_EQ(second.WinsockInfo.Count(), 0);
}

} // namespace
