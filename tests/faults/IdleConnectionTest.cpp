// Peers that go silent: each service talks to one peer at a time, so a silent peer must not keep
// the service for the rest of the run. The idle limit is shortened through the test seam.
#include <gtest/gtest.h>

#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "mail/Pop3Socket.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "platform/UniqueFd.h"

using prototest::Peer;
using testsupport::Notice;

namespace {

const std::string kSmtpGreeting = "220 Quillmoor SMTP Server ready\r\n";
const std::string kPop3Greeting = "+OK\r\n";

// The descriptor of this process whose peer is the given local socket: the server's end.
int ServerEndOf(int clientFd)
{
    sockaddr_in client{};
    socklen_t length = sizeof client;
    if (::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &length) != 0)
        return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        length = sizeof peer;
        if (fd != clientFd && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == client.sin_port && peer.sin_addr.s_addr == client.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

class IdleConnection : public prototest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        MakeDirectory(mail::kHistoryDir);
    }

    // Both services; the idle tests put a limit of their own in place of the services' limits.
    void StartServices(const net::ConvLimits& limits = {})
    {
        m_smtpPort = Start(m_smtp, kSmtpPort, new CSmtpSocket(store, limits));
        m_pop3Port = Start(m_pop3, kPop3Port, new CPop3Socket(store, m_passwords, m_throttle, limits));
    }

    bool IsBusy(const CListenSocket& listener)
    {
        return harness.RunUntil([&] { return listener.Conversation()->IsBusy(); });
    }

    // No file: nobody logs in here.
    mail::PasswordStore m_passwords{"Mailnook.passwd"};
    mail::LoginThrottle m_throttle;
    CListenSocket m_smtp;
    CListenSocket m_pop3;
    std::uint16_t m_smtpPort = 0;
    std::uint16_t m_pop3Port = 0;
};

TEST_F(IdleConnection, ASilentPeerIsDisconnectedAndTheServiceIsFreeAgain)
{
    struct Row {
        const char* name;
        int service;
        std::vector<std::string> preface;  // lines sent before going silent, each answered
        std::string unfinished;            // bytes of a line that never ends
        std::vector<Notice> after;         // notices that follow the disconnection
    };
    const Row rows[] = {
        {"SMTP right after the greeting", kSmtpPort, {}, "", {}},
        {"SMTP in the middle of a command", kSmtpPort, {"HELO client"}, "MAIL FROM:<a@b", {}},
        {"SMTP in the middle of a message", kSmtpPort, {"RCPT TO:<sales@x>", "DATA"}, "Subject: half",
         {{WM_CONV_ERROR, kSmtpPort, "Scratch file deleted"}}},
        {"POP3 right after the greeting", kPop3Port, {}, "", {}},
        {"POP3 in the middle of a command", kPop3Port, {"USER sales"}, "PASS sec", {}},
    };
    StartServices({.idle = std::chrono::milliseconds(50)});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool smtp = row.service == kSmtpPort;
        const CListenSocket& listener = smtp ? m_smtp : m_pop3;
        const std::string& greeting = smtp ? kSmtpGreeting : kPop3Greeting;
        Peer peer(harness);
        ASSERT_TRUE(peer.Connect(smtp ? m_smtpPort : m_pop3Port));
        ASSERT_EQ(peer.NextLine(), greeting);
        for (const std::string& line : row.preface)
            ASSERT_FALSE(peer.Ask(line).empty()) << line;
        if (!row.unfinished.empty()) {
            ASSERT_TRUE(peer.Send(row.unfinished));
        }
        harness.window.Clear();

        ASSERT_TRUE(IsIdle(listener)) << "the silent peer kept the service";
        std::vector<Notice> expected = {{WM_CONV_TRACE, row.service, "Idle timeout"}, {WM_CONV_DISCONNECTED, row.service, ""}};
        expected.insert(expected.end(), row.after.begin(), row.after.end());
        EXPECT_EQ(harness.window.Notices(), expected);
        EXPECT_TRUE(peer.ClosedWithNothingMore());
        EXPECT_TRUE(FilesIn(mail::kMailDir).empty()) << "a message left a file behind";

        Peer next(harness);
        ASSERT_TRUE(next.Connect(smtp ? m_smtpPort : m_pop3Port));
        EXPECT_EQ(next.NextLine(), greeting) << "the next peer was not served";
        ASSERT_TRUE(IsIdle(listener));
    }
}

TEST_F(IdleConnection, APeerThatKeepsTalkingIsNeverCutOff)
{
    // Each command starts the limit afresh: a command every 50 ms for a second never reaches
    // a limit of 200 ms, however long the conversation has lasted.
    StartServices({.idle = std::chrono::milliseconds(200)});
    for (const int service : {kSmtpPort, kPop3Port}) {
        const bool smtp = service == kSmtpPort;
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        Peer peer(harness);
        ASSERT_TRUE(peer.Connect(smtp ? m_smtpPort : m_pop3Port));
        ASSERT_EQ(peer.NextLine(), smtp ? kSmtpGreeting : kPop3Greeting);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(peer.Ask("NOOP"), smtp ? "250 OK\r\n" : "+OK\r\n") << "NOOP " << i;
            harness.RunUntil([] { return false; }, std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(harness.window.Of(WM_CONV_TRACE).empty());
        EXPECT_TRUE((smtp ? m_smtp : m_pop3).Conversation()->IsBusy());
        peer.Close();
        ASSERT_TRUE(IsIdle(smtp ? m_smtp : m_pop3));
    }
}

TEST_F(IdleConnection, TheLimitsAreFiveMinutesForSmtpAndTenForPop3)
{
    // What the services are made with; every other test shortens them.
    EXPECT_EQ(CSmtpSocket(store).IdleLimit(), std::chrono::minutes(5));
    EXPECT_EQ(CPop3Socket(store, m_passwords, m_throttle).IdleLimit(), std::chrono::minutes(10));
}

TEST_F(IdleConnection, AcceptedConnectionsProbeForVanishedPeersAndSendWithoutDelay)
{
    StartServices();
    for (const std::uint16_t port : {m_smtpPort, m_pop3Port}) {
        SCOPED_TRACE(port == m_smtpPort ? "SMTP" : "POP3");
        const platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
        ASSERT_TRUE(IsBusy(port == m_smtpPort ? m_smtp : m_pop3));
        const int server = ServerEndOf(client.Get());
        ASSERT_GE(server, 0) << "the server's end of the connection was not found";
        EXPECT_EQ(IntOption(server, SOL_SOCKET, SO_KEEPALIVE), 1);
        // A POP3 status line and the message behind it go out in separate sends; held back,
        // the message would wait for the client's delayed acknowledgement each time.
        EXPECT_EQ(IntOption(server, IPPROTO_TCP, TCP_NODELAY), 1);
    }
}

}  // namespace
