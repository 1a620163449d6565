// Transfers on a connected socket component: sending, lines, commands, captures, aborts.
#include <gtest/gtest.h>

#include "net/PXConst.h"
#include "net/VOzararivu.h"
#include "platform/SystemTraits.h"
#include "tests/TestFiles.h"
#include "tests/net/SocketTestSupport.h"

namespace {

// Each test starts with s connected to the loopback listener and the server side accepted as peer.
// Tests that need a fresh connection call Disconnect and then SetUp again on the same s and
// server. ClosePeer sets peer to -1, so TearDown never closes a descriptor twice.
class SocketIO : public ::testing::Test {
protected:
    void SetUp() override {
        s.Host = "127.0.0.1";
        s.Port = server.Port;
        s.Connect();
        peer = server.AcceptPeer();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        if (peer >= 0) testsock::Close(peer);
    }
    void ClosePeer() {
        testsock::Close(peer);
        peer = -1;
    }
    // Feeds pieces to the component, each only once it has taken the one before; closes after.
    void FeedInPieces(TTurnHook& hook, std::vector<std::string> pieces) {
        // The lambda sends the next piece only once the component's socket has no unread bytes, so
        // each piece arrives on its own. After the last piece it closes the peer, and once peer is
        // -1 it does nothing.
        hook.OnTurn = [this, pieces = std::move(pieces), next = size_t{0}]() mutable {
            if (peer < 0 || UnreadBytes(s.SocketHandle) > 0) return;
            if (next < pieces.size())
                SendAll(peer, pieces[next++]);
            else
                ClosePeer();
        };
    }

    TTestListener server;
    VOzararivu s;
    int peer = -1;
};

// ReadLn returns the line with its terminator, whether "\r\n" or a bare "\n", and leaves the rest
// for CaptureString. In the rows without a line the peer closes first, so ReadLn returns ""
// instead of waiting. The unended "no end" is not left for the capture either.
TEST_F(SocketIO, ReadLnKeepsTheTerminatorAndLeavesTheRest) {
    struct Case {
        const char* sent;
        const char* line;
        const char* left;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nbody", "HTTP/1.0 200 OK\r\n", "body"},
        {"\nnext\n", "\n", "next\n"},
        {"no end", "", ""}, // the peer closes before a line is complete
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        SendAll(peer, c.sent);
        if (std::string(c.line).empty()) ClosePeer();
        EXPECT_EQ(s.ReadLn(), c.line);
        if (peer >= 0) ClosePeer();
        std::string rest;
        s.CaptureString(rest, -1);
        EXPECT_EQ(rest, c.left);
        s.Disconnect();
        SetUp();
    }
}

// The status line and its "\r\n" are split across pieces. Three ReadLn calls must rebuild the
// lines, and the capture must get the body.
TEST_F(SocketIO, ReadLnAssemblesALineArrivingInPieces) {
    TTurnHook hook;
    FeedInPieces(hook, {"HT", "TP/1.0 2", "00", " OK\r", "\nContent-Length: 3\r\n", "\r\nabc"});
    EXPECT_EQ(s.ReadLn(), "HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(s.ReadLn(), "Content-Length: 3\r\n");
    EXPECT_EQ(s.ReadLn(), "\r\n");
    std::string body;
    s.CaptureString(body, -1);
    EXPECT_EQ(body, "abc");
    // The reader waited for the pieces instead of spinning: in the toolkit's wait where the
    // bridge waits, else in the message queue; either way a few turns per piece.
    if (kBridgeWaits) {
        EXPECT_GT(hook.Waits, 0);
    }
    EXPECT_LT(hook.Turns, 60);
}

TEST_F(SocketIO, ReadLnAfterTheSocketWasReplacedReturnsEmpty) {
    ClosePeer();
    while (s.Connected)
        WaitAndProcessMessages(); // the close notification replaces the socket
    EXPECT_EQ(s.ReadLn(), "");
}

// This runs only where the close is reported while data is still unread. The component must stay
// Connected with the data capturable. OnStatus is cleared because it refers to locals that end
// before the fixture's s reports anything more.
TEST_F(SocketIO, PosixOnly_PeerClosingWithDataUnreadKeepsTheDataReadable) {
    if (!kCloseToldBeforeDataIsRead) GTEST_SKIP() << "the close is told once the data is read";
    int disconnects = 0;
    bool closeSeen = false;
    s.OnDisconnect = [&](VOzararivu*) { ++disconnects; };
    s.ReportLevel = 8;
    s.OnStatus = [&](VOzararivu*, const std::string& text) { closeSeen |= text == sDataAvailable; };
    SendAll(peer, "left over");
    ClosePeer();
    while (!closeSeen)
        WaitAndProcessMessages();
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(disconnects, 0);
    std::string text;
    s.CaptureString(text, -1);
    EXPECT_EQ(text, "left over");
    s.OnStatus = nullptr;
}

// The start value 99 is dropped, since the first event already shows 1. The counter rises by at
// most IOBufferSize per OnPacketRecvd, and the NUL bytes in the last piece must survive.
TEST_F(SocketIO, CaptureStringTakesEveryChunkAndCountsIt) {
    TTurnHook hook;
    const std::vector<std::string> pieces = {"a", std::string(70000, 'b'), "c",
                                             std::string("\0\r\n", 3)};
    FeedInPieces(hook, pieces);
    std::vector<std::pair<int32_t, size_t>> events;
    std::string text;
    s.OnPacketRecvd = [&](VOzararivu*) { events.emplace_back(s.BytesRecvd, text.size()); };
    s.BytesRecvd = 99;
    s.CaptureString(text, -1);
    std::string expected;
    for (const auto& p : pieces)
        expected += p;
    EXPECT_EQ(text, expected);
    EXPECT_EQ(s.BytesRecvd, static_cast<int32_t>(expected.size()));
    ASSERT_GE(events.size(), pieces.size() + 1); // 70,000 bytes take two receives
    EXPECT_EQ(events.front().first, 1);          // the counter already holds the chunk
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_GT(events[i].first, events[i - 1].first);
        EXPECT_LE(events[i].first - events[i - 1].first, VOzararivu::IOBufferSize);
    }
    EXPECT_EQ(events.back().first, static_cast<int32_t>(expected.size()));
}

// A MaxLength of 4 ends the capture after the chunk that reaches it, and the whole 10-byte chunk
// is kept.
TEST_F(SocketIO, CaptureStringStopsAtMaxLengthWithoutTrimming) {
    SendAll(peer, "0123456789");
    ClosePeer();
    std::string text;
    s.CaptureString(text, 4);
    EXPECT_EQ(text, "0123456789"); // one chunk overshoots; nothing is cut
}

// Whether BytesTotal is exact, huge, short or negative, the result equals what was sent. A
// capacity under 2 MiB shows the 100,000,000 was not reserved.
TEST_F(SocketIO, AnnouncedLengthIsOnlyAHint) {
    struct Case {
        int32_t announced;
        const char* sent;
    };
    const Case cases[] = {{3, "abc"}, {100'000'000, "abc"}, {2, "abcdef"}, {-5, "x"}};
    for (const auto& c : cases) {
        SendAll(peer, c.sent);
        ClosePeer();
        s.BytesTotal = c.announced;
        std::string text;
        s.CaptureString(text, -1);
        EXPECT_EQ(text, c.sent);
        EXPECT_LT(text.capacity(), 1u << 21); // no idle room is kept for a length never sent
        s.Disconnect();
        SetUp();
    }
}

// Because i*7 wraps, NUL and other bytes appear throughout the data. The pieces are 1 byte, then
// from offsets 1, 50001, 100001 and 150001 three of 50000 bytes and a last of 49999, which add up
// to 200000.
TEST_F(SocketIO, CaptureFileWritesEveryByte) {
    const testfiles::TempFolder folder;
    const std::string name = folder / "capture.bin";
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::vector<std::string> pieces = {data.substr(0, 1)};
    for (size_t at = 1; at < data.size(); at += 50000)
        pieces.push_back(data.substr(at, 50000));
    TTurnHook hook;
    FeedInPieces(hook, pieces);
    s.CaptureFile(name);
    EXPECT_EQ(testfiles::ReadFile(name), data);
    EXPECT_EQ(s.BytesRecvd, static_cast<int32_t>(data.size()));
}

// "GET\0hidden" sends only "GET", and Writeln adds "\r\n". A 65536-byte Write throws ERangeError
// and sends nothing, while 65535 bytes pass. The hook drains the peer during the component's
// waits.
TEST_F(SocketIO, WriteSendsUpToTheFirstNul) {
    std::string received;
    TTurnHook hook;
    hook.OnTurn = [&] { received += ReceiveAvailable(peer); };
    s.Write(std::string("GET\0hidden", 10));
    s.Writeln("line");
    EXPECT_THROW(s.Write(std::string(65536, 'x')), ERangeError);
    s.Write(std::string(65535, 'y'));
    received += ReceiveAvailable(peer);
    EXPECT_EQ(received, "GETline\r\n" + std::string(65535, 'y'));
}

// Unlike BytesRecvd in a capture, BytesSent keeps its start value of 5 and grows by the file's
// 150000 bytes. The test expects at least three reported sends.
TEST_F(SocketIO, SendFileCountsAndReportsEachSend) {
    const testfiles::TempFolder folder;
    const std::string name = folder / "send.bin";
    const std::string data(150000, 'q');
    testfiles::WriteFile(name, data);
    int packets = 0;
    s.OnPacketSent = [&](VOzararivu*) { ++packets; };
    s.BytesSent = 5;
    std::string received;
    TTurnHook hook; // drains the peer so that sending never stalls for good
    hook.OnTurn = [&] { received += ReceiveAvailable(peer); };
    s.SendFile(name);
    received += ReceiveAvailable(peer);
    EXPECT_EQ(received, data);
    EXPECT_EQ(s.BytesSent, 5 + 150000);
    EXPECT_GE(packets, 3);
}

// ReplyCode is the run of leading digits: "250 OK" gives 250, no leading digit gives 0, "0042"
// gives 42, and "32767x" stops at the x. Each Transaction must send the command followed by
// "\r\n". 32768 doesn't fit ReplyCode and throws ERangeError.
TEST_F(SocketIO, TransactionTakesTheLeadingNumber) {
    struct Case {
        const char* reply;
        int16_t code;
    };
    const Case cases[] = {
        {"250 OK\r\n", 250},
        {"OK 250\r\n", 0},
        {"0042\n", 42},
        {"32767x\n", 32767},
    };
    for (const auto& c : cases) {
        SendAll(peer, c.reply);
        EXPECT_EQ(s.Transaction("NOOP"), c.reply);
        EXPECT_EQ(s.LastReply, c.reply);
        EXPECT_EQ(s.ReplyCode, c.code) << c.reply;
        EXPECT_EQ(ReceiveAvailable(peer), "NOOP\r\n");
    }
    SendAll(peer, "32768 too big\r\n");
    EXPECT_THROW(s.Transaction("NOOP"), ERangeError);
}

// At level 1 only the received reply line is reported, not the command that was sent.
TEST_F(SocketIO, ReplyLinesAreReportedAtLevelOne) {
    std::vector<std::string> seen;
    s.ReportLevel = 1;
    s.OnStatus = [&](VOzararivu*, const std::string& text) { seen.push_back(text); };
    SendAll(peer, "220 ready\r\n");
    s.Transaction("HELO");
    EXPECT_EQ(seen, std::vector<std::string>{"220 ready\r\n"});
}

// An abort from a message handled during the wait ends each kind of wait with its text.
TEST_F(SocketIO, AbortFromAMessageEndsTheWait) {
    // ReadLn gets data without a line end, the capture gets data without a close, and the send row
    // fills the socket until it accepts no more. Each abort is posted before the operation starts
    // and is handled inside its wait.
    struct Case {
        const char* name;
        std::function<void()> op;
        const char* message;
    };
    std::string text;
    const Case cases[] = {
        {"readln", [&] { s.ReadLn(); }, sReadlnAborted},
        {"capture", [&] { s.CaptureString(text, -1); }, sCaptureAborted},
        {"send",
         [&] {
             // Fill the way to the silent peer first, so the next send has to wait.
             std::string block(65535, 'z');
             // The loop ends once SockSend stops accepting bytes, and only then does Write have to
             // wait.
             while (SockSend(s.SocketHandle, block.data(), static_cast<int>(block.size()), 0) > 0) {
             }
             s.Write("more");
         },
         sSendAborted},
    };
    TMessageTarget button([&](unsigned, uintptr_t, intptr_t) {
        s.Abort();
        return intptr_t{0};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendAll(peer, "partial"); // data without an end, then silence
        PostMessage(button.Handle(), WM_USER, 0, 0);
        try {
            c.op();
            ADD_FAILURE() << "no abort";
        } catch (const EAbortError& e) {
            EXPECT_EQ(e.Message, c.message);
        }
        EXPECT_FALSE(s.Canceled); // cleared for the next operation
        s.Disconnect();
        ClosePeer();
        SetUp();
    }
    EXPECT_EQ(text, "partial"); // an aborted capture keeps what it got
}

// Fifteen 4-byte ticks at 30 ms intervals take about 450 ms, longer than the 300 ms time-out, yet
// no gap between them reaches it. So the capture gets 60 bytes and TimedOut stays false.
TEST_F(SocketIO, TimeOutBoundsTheSilenceBetweenChunksNotTheTransfer) {
    s.TimeOut = 300;
    int sent = 0;
    TMessageTarget feeder([&](unsigned msg, uintptr_t, intptr_t) {
        if (msg != WM_TIMER || peer < 0) return intptr_t{0};
        if (sent++ < 15)
            SendAll(peer, "tick");
        else
            ClosePeer();
        return intptr_t{0};
    });
    SetTimer(feeder.Handle(), 1, 30); // 15 pieces take longer than one time-out
    std::string text;
    s.CaptureString(text, -1);
    KillTimer(feeder.Handle(), 1);
    EXPECT_EQ(text.size(), 15u * 4);
    EXPECT_FALSE(s.TimedOut);
}

// After 30 ms of silence the capture throws EAbortError, keeps "some", sets TimedOut and leaves
// the timer disabled.
TEST_F(SocketIO, TimeOutEndsASilentCapture) {
    s.TimeOut = 30;
    SendAll(peer, "some");
    std::string text;
    EXPECT_THROW(s.CaptureString(text, -1), EAbortError);
    EXPECT_EQ(text, "some");
    EXPECT_TRUE(s.TimedOut);
    EXPECT_FALSE(s.Timer->Enabled());
}

} // namespace
