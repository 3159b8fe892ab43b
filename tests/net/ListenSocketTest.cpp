// Listeners and conversations over real loopback connections on free ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "TestConversation.h"
#include "net/ConvEvents.h"
#include "net/ListenSocket.h"
#include "platform/Socket.h"
#include "support/EventHarness.h"
#include "support/FreePort.h"
#include "support/LoopbackClient.h"

using testsupport::LoopbackClient;
using testsupport::Notice;

namespace {

// Drives a listener and its conversation through real TCP connections, with server and clients in
// one process taking turns on the harness's event loop. A test starts a listener, connects
// clients, and lets the loop run until a client has its bytes or sees its connection closed. It
// then compares the notices recorded by the harness window with the expected ones. Notices
// accumulate there until Clear, so the counts in a test cover everything since the last one. They
// name the service port, such as kPop3Port, even though the listener is bound to some other free
// port.
const std::string kGreeting = TestConversation::kGreeting;

class Listener : public ::testing::Test {
protected:
    // Starts `listener` for the service `servicePort` on a free loopback port; returns that port.
    std::uint16_t Start(CListenSocket& listener, int servicePort)
    {
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        if (port == 0) {  // a binding to port 0 would mean the real service port
            ADD_FAILURE() << "no free loopback port";
            return 0;
        }
        // Only a non-fatal check is possible here, since the fatal ASSERT macros need a function
        // returning void. A test whose listener failed to start therefore runs on and fails at its
        // connect.
        EXPECT_TRUE(listener.Listen(servicePort, new TestConversation(servicePort), {"127.0.0.1", port}));
        return port;
    }

    // Runs the loop until the client has received `expected` (and nothing else).
    bool Receives(LoopbackClient& client, const std::string& expected)
    {
        // The client is pumped inside the condition because nothing else reads its socket while
        // the loop serves the other end. If time runs out, the comparison below fails on the
        // shorter text.
        harness.RunUntil([&] {
            client.Pump();
            return client.Received().size() >= expected.size();
        });
        // What a client received adds up over its connection, so callers pass the whole text so
        // far: after the greeting and "ECHO hi" that is kGreeting + "hi\r\n", not the last reply
        // alone. Surplus bytes that have already arrived make this false.
        return client.Received() == expected;
    }

    // Runs the loop until the server has closed the client's connection.
    bool IsClosed(LoopbackClient& client)
    {
        return harness.RunUntil([&] {
            client.Pump();
            return client.PeerClosed();
        });
    }

    // Counts the notices equal in message, port and text, so the same text from the other service
    // is not counted.
    int Count(const Notice& notice) const
    {
        const auto& all = harness.window.Notices();
        return static_cast<int>(std::count(all.begin(), all.end(), notice));
    }

    void TearDown() override { EXPECT_EQ(harness.window.NullTexts(), 0); }

    // As a fixture member it outlives the listeners and clients, which are locals of the test
    // bodies, so the loop and the window are still there while those are destroyed.
    testsupport::EventHarness harness;
};

TEST_F(Listener, GreetsThenReportsThePeerAddress)
{
    CListenSocket pop3;
    const std::uint16_t port = Start(pop3, kPop3Port);

    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(Receives(client, kGreeting));
    const std::vector<Notice> expected = {
        {WM_CONV_SENT, kPop3Port, kGreeting},
        {WM_CONV_CONNECTED, kPop3Port, "127.0.0.1"},
    };
    // Comparing the whole list also fixes the order, greeting before address, and rules out
    // further notices.
    EXPECT_EQ(harness.window.Notices(), expected);

    ASSERT_TRUE(client.Send("ECHO hi\r\n"));
    EXPECT_TRUE(Receives(client, kGreeting + "hi\r\n"));
}

TEST_F(Listener, RefusesASecondPeerAndGreetsTheNextOneAfterTheFirstLeft)
{
    struct Leaving {
        const char* name;
        bool byQuit;  // else the peer just closes
    };
    for (const Leaving leaving : {Leaving{"first leaves by QUIT", true}, Leaving{"first closes", false}}) {
        SCOPED_TRACE(leaving.name);
        harness.window.Clear();
        CListenSocket pop3;
        const std::uint16_t port = Start(pop3, kPop3Port);

        LoopbackClient first;
        ASSERT_TRUE(first.Connect(port));
        ASSERT_TRUE(Receives(first, kGreeting));

        LoopbackClient second;
        // Connecting succeeds even for a peer that will be refused: the kernel completes the
        // handshake before the program accepts. The refusal shows only afterwards, as a close
        // without any data.
        ASSERT_TRUE(second.Connect(port));
        ASSERT_TRUE(IsClosed(second));
        EXPECT_EQ(second.Received(), "") << "a refused peer gets no byte";
        EXPECT_EQ(Count({WM_CONV_TRACE, kPop3Port, "Refusing connection"}), 1);

        // The conversation in progress was not touched.
        ASSERT_TRUE(first.Send("ECHO still here\r\n"));
        ASSERT_TRUE(Receives(first, kGreeting + "still here\r\n"));
        EXPECT_EQ(Count({WM_CONV_DISCONNECTED, kPop3Port, ""}), 0);

        if (leaving.byQuit) {
            ASSERT_TRUE(first.Send("QUIT\r\n"));
            ASSERT_TRUE(IsClosed(first));
        } else {
            first.Close();
            // The loop has to notice the hang-up before the third peer arrives. Until then the
            // conversation counts as busy and the newcomer would be refused like the second one.
            ASSERT_TRUE(harness.RunUntil([&] { return !pop3.Conversation()->IsBusy(); }));
        }
        EXPECT_EQ(Count({WM_CONV_DISCONNECTED, kPop3Port, ""}), 1);

        LoopbackClient third;
        ASSERT_TRUE(third.Connect(port));
        ASSERT_TRUE(Receives(third, kGreeting));
        // The first and the third peer make two; the refused second one must not be reported as
        // connected.
        EXPECT_EQ(Count({WM_CONV_CONNECTED, kPop3Port, "127.0.0.1"}), 2);
        ASSERT_TRUE(third.Send("ECHO new\r\n"));
        EXPECT_TRUE(Receives(third, kGreeting + "new\r\n"));
    }
}

TEST_F(Listener, BothServicesBusyEachRefusesOnlyItsOwnPeers)
{
    CListenSocket smtp;
    CListenSocket pop3;
    const std::uint16_t smtpPort = Start(smtp, kSmtpPort);
    const std::uint16_t pop3Port = Start(pop3, kPop3Port);

    LoopbackClient smtpPeer, pop3Peer;
    ASSERT_TRUE(smtpPeer.Connect(smtpPort));
    ASSERT_TRUE(pop3Peer.Connect(pop3Port));
    ASSERT_TRUE(Receives(smtpPeer, kGreeting));
    ASSERT_TRUE(Receives(pop3Peer, kGreeting));

    LoopbackClient refusedBySmtp;
    ASSERT_TRUE(refusedBySmtp.Connect(smtpPort));
    ASSERT_TRUE(IsClosed(refusedBySmtp));
    EXPECT_EQ(Count({WM_CONV_TRACE, kSmtpPort, "Refusing connection"}), 1);
    EXPECT_EQ(Count({WM_CONV_TRACE, kPop3Port, "Refusing connection"}), 0);

    LoopbackClient refusedByPop3;
    ASSERT_TRUE(refusedByPop3.Connect(pop3Port));
    ASSERT_TRUE(IsClosed(refusedByPop3));
    // Counts run on from the first refusal, so SMTP staying at 1 while POP3 goes from 0 to 1 shows
    // that the second refusal was reported for its own service alone.
    EXPECT_EQ(Count({WM_CONV_TRACE, kSmtpPort, "Refusing connection"}), 1);
    EXPECT_EQ(Count({WM_CONV_TRACE, kPop3Port, "Refusing connection"}), 1);

    ASSERT_TRUE(smtpPeer.Send("ECHO s\r\n"));
    ASSERT_TRUE(pop3Peer.Send("ECHO p\r\n"));
    EXPECT_TRUE(Receives(smtpPeer, kGreeting + "s\r\n"));
    EXPECT_TRUE(Receives(pop3Peer, kGreeting + "p\r\n"));
    EXPECT_TRUE(harness.window.Of(WM_CONV_DISCONNECTED).empty());
}

TEST_F(Listener, TakenPortIsReportedAndTheOtherServiceStillWorks)
{
    const std::uint16_t taken = testsupport::FreeLoopbackPort();
    ASSERT_NE(taken, 0);
    // A plain listening socket occupies the port, so that the listener under test meets a genuine
    // "Address already in use" from the system.
    const platform::Result<int> holding = platform::ListenTcp("127.0.0.1", taken, 1);
    ASSERT_TRUE(holding) << holding.Error().reason;
    const int holder = *holding;

    CListenSocket pop3;
    ::testing::internal::CaptureStderr();
    const bool listening = pop3.Listen(kPop3Port, new TestConversation(kPop3Port), {"127.0.0.1", taken});
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Released before the checks, so that a failing one cannot leave the port occupied for later
    // tests.
    platform::CloseSocket(holder);

    EXPECT_FALSE(listening);
    EXPECT_EQ(pop3.BoundPort(), 0);
    const std::string text = "Can't listen on port " + std::to_string(taken) + ": Address already in use";
    // The notice carries the service port while its text names the port that was actually tried.
    EXPECT_EQ(harness.window.Notices(), (std::vector<Notice>{{WM_CONV_ERROR, kPop3Port, text}}));
    EXPECT_EQ(stderrText, "Mailnook: " + text + "\n");

    CListenSocket smtp;
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(Start(smtp, kSmtpPort)));
    EXPECT_TRUE(Receives(client, kGreeting));
}

// Takes every descriptor this process may still open, as a busy program at its limit would.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_previous);
        // Starting from a copy keeps the hard limit as it was. Only the soft limit changes, which
        // an unprivileged process may raise again in the destructor.
        rlimit lowered = m_previous;
        lowered.rlim_cur = 256;  // keeps the filling short; descriptors above it stay usable
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // open returns the lowest free descriptor, so this fills every gap below the limit and
        // ends with the first failure.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
    }
    ~DescriptorsExhausted()
    {
        for (const int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_previous);
    }
    // A copy would close the same descriptor numbers a second time, perhaps after they had been
    // given to something else.
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit m_previous{};
    std::vector<int> m_taken;
};

TEST_F(Listener, FailedAcceptIsNeitherGreetedNorReported)
{
    CListenSocket pop3;
    const std::uint16_t port = Start(pop3, kPop3Port);

    // Called directly, without a notification from the loop. That it returns at all shows that an
    // empty queue does not block it.
    pop3.OnAccept(0);  // nothing is waiting
    EXPECT_EQ(harness.window.Notices(), std::vector<Notice>{});

    LoopbackClient client;
    // The client must connect before the descriptors run out, because its own socket needs one.
    // The connection then waits in the kernel's queue until an accept succeeds.
    ASSERT_TRUE(client.Connect(port));
    // UndefinedBehaviorSanitizer checks a type the first time it meets it by reading memory
    // through a pipe, which no descriptor is left for below: let it meet the loop's type first.
    harness.RunUntil([] { return true; });
    {
        const DescriptorsExhausted exhausted;
        // The condition is never true, so the loop runs for the full time with the connection
        // still waiting. The inner scope then gives the descriptors back before the peer is
        // expected to be served.
        harness.RunUntil([] { return false; }, std::chrono::milliseconds(400));  // accepts keep failing
    }
    EXPECT_EQ(harness.window.Notices(), std::vector<Notice>{});
    EXPECT_FALSE(pop3.Conversation()->IsBusy());

    // With descriptors to spare again the peer that waited meanwhile is served.
    EXPECT_TRUE(Receives(client, kGreeting));
    // Nothing was cleared since the start, so this also shows that the failed accepts left no late
    // notice behind.
    EXPECT_EQ(harness.window.Notices(), (std::vector<Notice>{{WM_CONV_SENT, kPop3Port, kGreeting},
                                                             {WM_CONV_CONNECTED, kPop3Port, "127.0.0.1"}}));
}

// TCP normally takes an urgent byte out of the stream. Here it must keep its place: '!' +
// "\r\nECHO a" + 'b' + "c\r\n" gives the lines "!" and "ECHO abc", and only the second is
// answered.
TEST_F(Listener, UrgentDataIsReadInPlaceAsOrdinaryData)
{
    CListenSocket pop3;
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(Start(pop3, kPop3Port)));
    ASSERT_TRUE(Receives(client, kGreeting));

    // The urgent byte at the very start of an arrival, and one inside a line.
    ASSERT_TRUE(client.SendUrgent('!'));
    ASSERT_TRUE(client.Send("\r\nECHO a"));
    ASSERT_TRUE(client.SendUrgent('b'));
    ASSERT_TRUE(client.Send("c\r\n"));
    EXPECT_TRUE(Receives(client, kGreeting + "abc\r\n"));
    // The cast is valid because Start gave this listener a TestConversation.
    const auto* conversation = static_cast<const TestConversation*>(pop3.Conversation());
    EXPECT_EQ(conversation->Lines(), (std::vector<std::string>{"!", "ECHO abc"}));
}

TEST_F(Listener, ServesBothFamiliesOnOneSocketWithOnePeerAcrossThem)
{
    if (!testsupport::HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    using testsupport::Loopback;
    struct Order {
        Loopback first, second;
        const char* firstAddress;
    };
    // Both orders are tried, so that a peer of either family is seen to keep out one of the other.
    for (const Order order : {Order{Loopback::IPv6, Loopback::IPv4, "::1"}, Order{Loopback::IPv4, Loopback::IPv6, "127.0.0.1"}}) {
        SCOPED_TRACE(order.firstAddress);
        harness.window.Clear();
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        ASSERT_NE(port, 0);
        CListenSocket pop3;
        ASSERT_TRUE(pop3.Listen(kPop3Port, new TestConversation(kPop3Port), {"", port}));

        LoopbackClient first;
        ASSERT_TRUE(first.Connect(order.first, port));
        ASSERT_TRUE(Receives(first, kGreeting));
        EXPECT_EQ(Count({WM_CONV_CONNECTED, kPop3Port, order.firstAddress}), 1);

        LoopbackClient second;
        ASSERT_TRUE(second.Connect(order.second, port));
        ASSERT_TRUE(IsClosed(second));
        EXPECT_EQ(second.Received(), "");
        EXPECT_EQ(Count({WM_CONV_TRACE, kPop3Port, "Refusing connection"}), 1);

        ASSERT_TRUE(first.Send("QUIT\r\n"));
        ASSERT_TRUE(IsClosed(first));
        // The same client tries again once the first has gone. Its refused attempt received
        // nothing, so the greeting alone is the whole text expected.
        ASSERT_TRUE(second.Connect(order.second, port));
        EXPECT_TRUE(Receives(second, kGreeting));
    }
}

TEST_F(Listener, AnAddressOfOneFamilyServesOnlyThatFamily)
{
    if (!testsupport::HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    using testsupport::Loopback;
    struct Case {
        const char* address;
        Loopback served, unserved;
    };
    for (const Case row : {Case{"::1", Loopback::IPv6, Loopback::IPv4}, Case{"127.0.0.1", Loopback::IPv4, Loopback::IPv6}}) {
        SCOPED_TRACE(row.address);
        harness.window.Clear();
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        ASSERT_NE(port, 0);
        CListenSocket smtp;
        ASSERT_TRUE(smtp.Listen(kSmtpPort, new TestConversation(kSmtpPort), {row.address, port}));

        LoopbackClient other;
        // Nothing listens on this port for the other family, so the connect itself fails, unlike a
        // refused second peer, whose connect succeeds.
        EXPECT_FALSE(other.Connect(row.unserved, port));
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(row.served, port));
        EXPECT_TRUE(Receives(client, kGreeting));
        // Over loopback the peer's address equals the one it connected to, so the row's listen
        // address serves as the expected peer address too.
        EXPECT_EQ(Count({WM_CONV_CONNECTED, kSmtpPort, row.address}), 1);
    }
}

TEST_F(Listener, AListenAddressThatCannotBeTakenIsExplained)
{
    const struct {
        const char* address;
        const char* why;
    } rows[] = {
        {"localhost", "not an IP address: localhost"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1 is an IPv4 address in IPv6 form: write it as 127.0.0.1"},
        {"::ffff:7f00:1", "::ffff:7f00:1 is an IPv4 address in IPv6 form: write it as 127.0.0.1"},
    };
    for (const auto& row : rows) {
        harness.window.Clear();
        CListenSocket smtp;
        ::testing::internal::CaptureStderr();
        // No free port is looked up, as no listening is expected here: 2525 matters only as the
        // number in the message.
        EXPECT_FALSE(smtp.Listen(kSmtpPort, new TestConversation(kSmtpPort), {row.address, 2525}));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(harness.window.Notices(),
                  (std::vector<Notice>{{WM_CONV_ERROR, kSmtpPort, std::string("Can't listen on port 2525: ") + row.why}}));
    }
}

}  // namespace
