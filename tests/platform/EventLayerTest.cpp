// The message layer: posting, timers, socket notifications, host lookup, the bridge.
#include "platform/EventLayer.h"
#include "platform/SystemTraits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/platform/LoopbackPeer.h"

namespace {

// One delivered message: its number and both parameters as the target got them.
struct TRecorded {
    unsigned Msg;
    uintptr_t WParam;
    intptr_t LParam;
};

// A target that records what it receives.
struct TRecorder {
    std::vector<TRecorded> Got;
    // Each delivery is appended to Got in arrival order and answered with 0.
    TMessageTarget Target{[this](unsigned m, uintptr_t w, intptr_t l) {
        Got.push_back({m, w, l});
        return intptr_t{0};
    }};
    HWND Handle() const { return Target.Handle(); }
};

// Three messages to two targets arrive in posting order, and b's message never reaches a. Posting
// to a destroyed target's handle still succeeds, while handle 0 is refused at once.
TEST(EventLayer, PostedMessagesArriveInOrderAndOnlyForLiveTargets) {
    TRecorder a;
    auto b = std::make_unique<TRecorder>();
    PostMessage(a.Handle(), WM_USER + 1, 1, 10);
    PostMessage(b->Handle(), WM_USER + 2, 2, 20);
    PostMessage(a.Handle(), WM_USER + 3, 3, 30);
    HWND gone = b->Handle();
    b.reset();
    EXPECT_TRUE(PostMessage(gone, WM_USER, 0, 0)); // dropped at dispatch
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    ProcessMessages();
    ASSERT_EQ(a.Got.size(), 2u);
    EXPECT_EQ(a.Got[0].Msg, WM_USER + 1u);
    EXPECT_EQ(a.Got[1].LParam, 30);
}

// The loop waits until the recorder has something, so the test holds whether the other thread
// posts before or during the first wait.
TEST(EventLayer, AWaitWakesForAMessageFromAnotherThread) {
    TRecorder r;
    std::thread poster([h = r.Handle()] { PostMessage(h, WM_USER, 7, 0); });
    while (r.Got.empty())
        WaitAndProcessMessages();
    poster.join();
    EXPECT_EQ(r.Got[0].WParam, 7u);
}

TEST(EventLayer, TimersRepeatUntilKilled) {
    TRecorder r;
    // Timer id 5 fires every 1 ms; the third WM_TIMER still carries id 5 in WParam, which shows
    // the timer repeats.
    ASSERT_TRUE(SetTimer(r.Handle(), 5, 1));
    while (r.Got.size() < 3)
        WaitAndProcessMessages();
    EXPECT_EQ(r.Got[2].Msg, WM_TIMER);
    EXPECT_EQ(r.Got[2].WParam, 5u);
    EXPECT_TRUE(KillTimer(r.Handle(), 5));
    // Killing an already killed timer and setting one on handle 0 both fail.
    EXPECT_FALSE(KillTimer(r.Handle(), 5));
    EXPECT_FALSE(SetTimer(0, 1, 1));
}

TEST(EventLayer, ErrnoMapsToWindowsSocketsNumbers) {
    struct Case {
        int errnoValue;
        int wsa;
    };
    // EPIPE maps to the same 10054 as ECONNRESET, and 0 stays 0.
    const Case cases[] = {
        {0, 0},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {ECONNRESET, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {EPIPE, 10054},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WSAErrorFromErrno(c.errnoValue), c.wsa) << c.errnoValue;
}

// The client socket s stays at -1 until a test makes it, so TearDown closes only a socket that was
// created.
class SocketNotifications : public ::testing::Test {
protected:
    void TearDown() override {
        if (s >= 0) SockClose(s);
    }
    // Connects s and returns the server's end once FD_CONNECT has arrived.
    int ConnectToListener() {
        s = SockCreate(SOCK_STREAM, 0);
        WSAAsyncSelect(s, r.Handle(), WM_USER + 101, FD_READ | FD_CONNECT | FD_CLOSE);
        // The connect does not finish at once: it returns SOCKET_ERROR with 10035, and completion
        // comes later as FD_CONNECT.
        EXPECT_EQ(SockConnect(s, listener.Address(), listener.AddressLength()), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), 10035);
        WaitFor(FD_CONNECT);
        return listener.Accept();
    }
    // Scans every message received so far before waiting, so a notification that already arrived
    // is returned at once; the event code is in the low word of LParam and its error in the high
    // word.
    TRecorded WaitFor(uint16_t code) {
        for (;;) {
            for (const auto& m : r.Got) {
                if (LoWord(m.LParam) == code) return m;
            }
            WaitAndProcessMessages();
        }
    }
    int Count(uint16_t code) const {
        int n = 0;
        for (const auto& m : r.Got)
            n += LoWord(m.LParam) == code;
        return n;
    }

    TRecorder r;
    TLoopbackPeer listener;
    int s = -1;
};

TEST_F(SocketNotifications, ConnectReadAndClose) {
    int peer = ConnectToListener();
    EXPECT_EQ(HiWord(WaitFor(FD_CONNECT).LParam), 0);
    listener.Send(peer, "ab");
    WaitFor(FD_READ);
    listener.Send(peer, "cd");
    ProcessMessages();
    ProcessMessages();
    EXPECT_EQ(Count(FD_READ), 1); // re-enabled only by the next receive
    char buf[8];
    EXPECT_EQ(SockRecv(s, buf, 1, 0), 1);
    while (Count(FD_READ) < 2) // bytes left: the receive asks for the next notification
        WaitAndProcessMessages();
    listener.CloseSocket(peer);
    // When kCloseToldBeforeDataIsRead is set, FD_CLOSE must arrive while the 3 bytes are still
    // unread.
    if (kCloseToldBeforeDataIsRead) {
        EXPECT_EQ(HiWord(WaitFor(FD_CLOSE).LParam), 0);
    }
    // "ab" and "cd" less the one byte already read leave 3.
    EXPECT_EQ(SockRecv(s, buf, sizeof buf, 0), 3);
    EXPECT_EQ(HiWord(WaitFor(FD_CLOSE).LParam), 0);
    // After the close has been seen, a receive returns 0, and no second FD_CLOSE follows.
    EXPECT_EQ(SockRecv(s, buf, sizeof buf, 0), 0);
    ProcessMessages();
    EXPECT_EQ(Count(FD_CLOSE), 1);
}

TEST_F(SocketNotifications, RefusedConnectCarriesTheErrorInTheHighWord) {
    // The address is copied before the listener stops, so the connect aims at a port no one
    // listens on and FD_CONNECT carries 10061 in its high word.
    const std::vector<char> nowhere(static_cast<const char*>(listener.Address()),
                                    static_cast<const char*>(listener.Address()) +
                                        listener.AddressLength());
    listener.StopListening();
    s = SockCreate(SOCK_STREAM, 0);
    WSAAsyncSelect(s, r.Handle(), WM_USER + 101, FD_CONNECT);
    SockConnect(s, nowhere.data(), static_cast<unsigned>(nowhere.size()));
    EXPECT_EQ(HiWord(WaitFor(FD_CONNECT).LParam), 10061);
}

TEST_F(SocketNotifications, ReceiveOnAnUnconnectedSocketIsNotConnected) {
    s = SockCreate(SOCK_STREAM, 0);
    char c;
    EXPECT_EQ(SockRecv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), 10057);
}

TEST(HostLookup, CompletesAsAMessageWithTheAddressOrTheError) {
    struct Case {
        const char* name;
        bool found;
    };
    // The empty name is the failing case: its message carries 11001 in the high word.
    const Case cases[] = {{"localhost", true}, {"", false}};
    for (const auto& c : cases) {
        TRecorder r;
        std::vector<char> buffer(1024);
        uintptr_t task =
            WSAAsyncGetHostByName(r.Handle(), WM_USER + 102, c.name, buffer.data(), 1024);
        ASSERT_NE(task, 0u);
        while (r.Got.empty())
            WaitAndProcessMessages();
        EXPECT_EQ(r.Got[0].Msg, WM_USER + 102u);
        // WParam is the task number the call returned, which ties the reply to its request.
        EXPECT_EQ(r.Got[0].WParam, task);
        if (c.found) {
            EXPECT_EQ(HiWord(r.Got[0].LParam), 0);
            THostEntBuffer entry;
            // The buffer's start is read as a THostEntBuffer, whose first address must be the
            // loopback one.
            std::memcpy(&entry, buffer.data(), sizeof entry);
            EXPECT_GE(entry.AddressCount, 1u);
            EXPECT_EQ(entry.Addresses[0], TLoopbackPeer::LoopbackAddress());
        } else {
            EXPECT_EQ(HiWord(r.Got[0].LParam), 11001);
        }
    }
}

TEST(HostLookup, ACanceledLookupIsNotDelivered) {
    TRecorder r, later;
    std::vector<char> buffer(1024, 'x');
    uintptr_t task =
        WSAAsyncGetHostByName(r.Handle(), WM_USER + 102, "localhost", buffer.data(), 1024);
    EXPECT_EQ(WSACancelAsyncRequest(task), 0);
    // A second lookup on the one worker completes after the first.
    uintptr_t second =
        WSAAsyncGetHostByName(later.Handle(), WM_USER + 102, "localhost", buffer.data(), 1024);
    // The canceled lookup would have been delivered before this one, so r still being empty
    // afterwards means it never was.
    while (later.Got.empty())
        WaitAndProcessMessages();
    EXPECT_TRUE(r.Got.empty());
    EXPECT_EQ(later.Got[0].WParam, second);
}

// Counts the layer's calls into the bridge and keeps the last timeout; Wait copies fds because
// WaitForAny takes a non-const reference, and the Windows WaitForAny returns at once.
class TCountingBridge : public TEventBridge {
public:
    void ProcessPendingEvents() override { ++Processed; }
    void Wait(const std::vector<pollfd>& fds, int timeoutMs) override {
        ++Waited;
        LastTimeout = timeoutMs;
        std::vector<pollfd> copy = fds;
        WaitForAny(copy, timeoutMs);
    }
    int Processed = 0, Waited = 0, LastTimeout = 0;
};

// ProcessMessages gives the toolkit one turn without waiting; a wait for the 20 ms timer goes
// through the bridge with a timeout no longer than the timer's.
TEST(EventBridge, PosixOnly_EveryTurnProcessesTheToolkitAndWaitsInIt) {
    if (!kBridgeWaits) GTEST_SKIP() << "a toolkit shares the Windows message queue";
    TCountingBridge bridge;
    SetEventBridge(&bridge);
    TRecorder r;
    ProcessMessages();
    EXPECT_EQ(bridge.Processed, 1);
    EXPECT_EQ(bridge.Waited, 0);
    SetTimer(r.Handle(), 1, 20);
    while (r.Got.empty())
        WaitAndProcessMessages();
    EXPECT_GE(bridge.Waited, 1);
    EXPECT_GE(bridge.LastTimeout, 0); // the wait is bounded by the timer
    EXPECT_LE(bridge.LastTimeout, 20);
    KillTimer(r.Handle(), 1);
    // The bridge lives on this test's stack, so it is unset before the test returns.
    SetEventBridge(nullptr);
}

} // namespace
