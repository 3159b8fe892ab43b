// The IMAP service on loopback: many clients at once across users, a bound on them, wrong
// passwords counted across connections, delivery pushed to an idling client, a client that reads nothing holding neither the loop nor the
// others, message bodies byte-exact from their files, the idle limit, and a failed send in the log.
#include <gtest/gtest.h>
#include <chrono>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "imapnet/ImapService.h"
#include "mail/LoginThrottle.h"
#include "mail/ArchiveOutcome.h"
#include "mail/MailStore.h"
#include "mail/PasswordStore.h"
#include "mail/ScratchDirectory.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "support/EventHarness.h"
#include "support/FreePort.h"
#include "support/LoopbackClient.h"
#include "support/ValueOf.h"

namespace {

using namespace std::chrono_literals;

// The resident memory of this process, in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// One IMAP client; each call runs the loop until what it waits for has come.
class Client {
public:
    Client(testsupport::EventHarness& harness, std::uint16_t port, int receiveBuffer = 0) : m_harness(harness)
    {
        m_bConnected = m_client.Connect(port, receiveBuffer);
    }

    std::string Line()
    {
        m_harness.RunUntil([&] {
            m_client.Pump();
            return m_client.HasLine();
        });
        return m_client.TakeLine();
    }
    void Send(const std::string& text) { EXPECT_TRUE(m_client.Send(text)) << text; }
    // Every line through the tagged one; literals come with the line that announces them.
    std::string Command(const std::string& tag, const std::string& command)
    {
        Send(tag + " " + command + "\r\n");
        return Through(tag);
    }
    std::string Through(const std::string& tag)
    {
        std::string answer;
        for (int lines = 0; lines < 10'000'000; ++lines) {
            const std::string line = Line();
            answer += line;
            if (line.empty() || line.starts_with(tag + " "))
                break;
        }
        return answer;
    }
    bool Closed()
    {
        m_harness.RunUntil([&] {
            m_client.Pump();
            return m_client.PeerClosed();
        });
        return m_client.PeerClosed();
    }
    bool connected() const { return m_bConnected; }
    testsupport::LoopbackClient& raw() { return m_client; }

private:
    testsupport::EventHarness& m_harness;
    testsupport::LoopbackClient m_client;
    bool m_bConnected = false;
};

class ImapServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_passwords.emplace(std::initializer_list<const char*>{"sales", "info"}, "secret"); }
    static void TearDownTestSuite() { s_passwords.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.IsReady());
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        ASSERT_EQ(::mkdir(mail::kHistoryDir, 0700), 0);
    }
    void TearDown() override { EXPECT_EQ(harness.window.NullTexts(), 0); }

    std::uint16_t Start(std::size_t maxConnections = imapnet::CImapService::kMaxConnections)
    {
        service = std::make_unique<imapnet::CImapService>(store, m_passwordStore, throttle, setup, maxConnections);
        store.SetMailDirNotice([this] { service->StoreChanged(); });
        EXPECT_TRUE(store.PendingCount().HasValue());  // as the program's first count does, which starts the watch
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        EXPECT_TRUE(service->Listen({"127.0.0.1", port}));
        return port;
    }

    static void Put(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(storetest::WriteFile(std::string("Mail/") + name, text));
    }

    static std::string LoggedIn(Client& client, const std::string& user)
    {
        client.Line();  // the greeting
        return client.Command("a", "LOGIN " + user + " secret");
    }

    testsupport::EventHarness harness;
    mail::MailStore store;
    mail::LoginThrottle throttle{10ms};
    imapnet::ConnectionSetup setup;
    std::unique_ptr<imapnet::CImapService> service;

private:
    static inline std::optional<prototest::ScratchPasswordFile> s_passwords;
    storetest::ScratchDirectory m_scratch;
    mail::PasswordStore m_passwordStore{s_passwords->Path()};
};

TEST_F(ImapServiceTest, ManyClientsAcrossUsersAreServedAtOnceAndGoneOnceTheyLogOut)
{
    Put("SMP1.sales", "Subject: for sales\r\n\r\nsales body\r\n");
    Put("SMP2.info", "Subject: for info\r\n\r\ninfo body\r\n");
    const std::uint16_t port = Start();
    constexpr int kClients = 25;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(harness, port));
        ASSERT_TRUE(clients.back()->connected());
    }
    // Every one is greeted and logged in before any of them leaves.
    for (int i = 0; i < kClients; ++i) {
        const std::string login = LoggedIn(*clients[i], i % 2 ? "info" : "sales");
        EXPECT_NE(login.find("a OK"), std::string::npos) << login;
    }
    EXPECT_EQ(service->ConnectionCount(), static_cast<std::size_t>(kClients));
    for (int i = 0; i < kClients; ++i) {
        Client& client = *clients[i];
        const std::string expected = i % 2 ? "info body\r\n" : "sales body\r\n";
        EXPECT_NE(client.Command("b", "SELECT INBOX").find("* 1 EXISTS"), std::string::npos);
        const std::string fetched = client.Command("c", "FETCH 1 BODY.PEEK[TEXT]");
        EXPECT_NE(fetched.find("{" + std::to_string(expected.size()) + "}\r\n" + expected), std::string::npos) << fetched;
    }
    for (auto& client : clients) {
        EXPECT_NE(client->Command("z", "LOGOUT").find("z OK"), std::string::npos);
        EXPECT_TRUE(client->Closed());
    }
    EXPECT_TRUE(harness.RunUntil([&] { return service->ConnectionCount() == 0; }));
    EXPECT_EQ(harness.window.Of(WM_CONV_CONNECTED).size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(harness.window.Of(WM_CONV_CONNECTED).front().port, kImapPort);
}

TEST_F(ImapServiceTest, BeyondTheBoundAClientIsToldByeAndTheNextOneAfterALeaverIsServed)
{
    const std::uint16_t port = Start(2);
    Client first(harness, port), second(harness, port);
    EXPECT_TRUE(first.Line().starts_with("* OK"));
    EXPECT_TRUE(second.Line().starts_with("* OK"));
    Client third(harness, port);
    EXPECT_EQ(third.Line(), "* BYE Too many connections, try again later\r\n");
    EXPECT_TRUE(third.Closed());
    first.Command("z", "LOGOUT");
    EXPECT_TRUE(first.Closed());
    EXPECT_TRUE(harness.RunUntil([&] { return service->ConnectionCount() == 1; }));
    Client fourth(harness, port);
    EXPECT_TRUE(fourth.Line().starts_with("* OK")) << "a place was free again";
}

TEST_F(ImapServiceTest, WrongPasswordsCountAcrossConnectionsAndTheThirdEndsItsOwn)
{
    // A guesser that reconnects after each refusal is counted as the same peer and name, as it
    // is by POP3 and SMTP through the same throttle.
    const std::uint16_t port = Start();
    for (int guess = 1; guess <= 3; ++guess) {
        SCOPED_TRACE(guess);
        Client client(harness, port);
        client.Line();  // the greeting
        const std::string refusal = "a NO [AUTHENTICATIONFAILED] Authentication failed\r\n";
        EXPECT_EQ(client.Command("a", "LOGIN sales wrong"), refusal);
        if (guess < 3) {
            client.Command("z", "LOGOUT");
            continue;
        }
        EXPECT_EQ(client.Line(), "* BYE Too many failed logins\r\n");
        EXPECT_TRUE(client.Closed());
    }
}

TEST_F(ImapServiceTest, AnIdlingClientHearsOfSmtpDeliveriesAndArchivingAtOnce)
{
    const std::uint16_t port = Start();
    CListenSocket smtpListener;
    const std::uint16_t smtpPort = testsupport::FreeLoopbackPort();
    ASSERT_TRUE(smtpListener.Listen(kSmtpPort, new CSmtpSocket(store), {"127.0.0.1", smtpPort}));

    Client idler(harness, port);
    LoggedIn(idler, "sales");
    EXPECT_NE(idler.Command("b", "SELECT INBOX").find("* 0 EXISTS"), std::string::npos);
    idler.Send("c IDLE\r\n");
    EXPECT_EQ(idler.Line(), "+ idling\r\n");

    prototest::Peer smtp(harness);
    ASSERT_TRUE(smtp.Connect(smtpPort));
    smtp.NextLine();
    smtp.Ask("HELO test");
    smtp.Ask("MAIL FROM:<a@example.com>");
    smtp.Ask("RCPT TO:<sales@example.com>");
    smtp.Ask("DATA");
    EXPECT_TRUE(smtp.Ask("Subject: pushed\r\n\r\nnews\r\n.").starts_with("250"));
    EXPECT_EQ(idler.Line(), "* 1 EXISTS\r\n");
    EXPECT_EQ(idler.Line(), "* 1 RECENT\r\n");

    // POP3's DELE archives through the same store.
    const std::vector<std::string> names = testsupport::ValueOf(store.ListMessages("sales"));
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(storetest::ArchiveOutcome(store.Archive(names[0])), "moved");
    EXPECT_EQ(idler.Line(), "* 1 EXPUNGE\r\n");
    idler.Send("DONE\r\n");
    EXPECT_EQ(idler.Line(), "c OK IDLE terminated\r\n");
}

TEST_F(ImapServiceTest, AClientThatReadsNothingHoldsNeitherTheLoopNorTheOthersAndGetsEveryByteLater)
{
    // Bodies that differ in every block, so that a misplaced range shows.
    constexpr int kMessages = 6;
    constexpr std::size_t kSize = 1024 * 1024;
    std::vector<std::string> bodies;
    for (int m = 0; m < kMessages; ++m) {
        std::string body = "Subject: big " + std::to_string(m) + "\r\n\r\n";
        for (std::size_t n = 0; body.size() < kSize; ++n)
            body += "message " + std::to_string(m) + " line " + std::to_string(n) + "\r\n";
        bodies.push_back(body);
        Put("SMP" + std::to_string(m + 1) + ".sales", body);
    }
    const std::uint16_t port = Start();
    Client hog(harness, port, 4096);
    LoggedIn(hog, "sales");
    hog.Command("b", "SELECT INBOX");
    const long before = ResidentKiB();
    hog.Send("c FETCH 1:* BODY.PEEK[]\r\n");
    for (int turn = 0; turn < 50; ++turn)
        harness.loop.RunOnce(1ms);
    // Held to about the connection's high mark, not the 6 MB asked for.
    EXPECT_LT(ResidentKiB() - before, 3 * 1024);

    // Meanwhile another client of the same user is served in full.
    Client other(harness, port);
    EXPECT_NE(LoggedIn(other, "sales").find("a OK"), std::string::npos);
    EXPECT_NE(other.Command("b", "EXAMINE INBOX").find("* 6 EXISTS"), std::string::npos);
    EXPECT_NE(other.Command("c", "NOOP").find("c OK"), std::string::npos);

    const std::string answer = hog.Through("c");
    for (int m = 0; m < kMessages; ++m) {
        const std::string literal = "BODY[] {" + std::to_string(bodies[m].size()) + "}\r\n" + bodies[m] + ")\r\n";
        EXPECT_NE(answer.find("* " + std::to_string(m + 1) + " FETCH (" + literal), std::string::npos) << "message " << m;
    }
    EXPECT_TRUE(answer.ends_with("c OK FETCH completed\r\n"));
}

TEST_F(ImapServiceTest, ASilentClientIsLoggedOutAtTheIdleLimitAndAnIdlerThatRearmsStays)
{
    // Far beyond the idler's rounds, so that a loaded machine cannot stretch a round past it.
    setup.idleLimit = 2s;
    const std::uint16_t port = Start();
    Client silent(harness, port), idler(harness, port);
    LoggedIn(silent, "sales");
    LoggedIn(idler, "info");
    idler.Command("b", "SELECT INBOX");
    idler.Send("c IDLE\r\n");
    idler.Line();
    const auto started = std::chrono::steady_clock::now();
    const auto outlived = [&] { return std::chrono::steady_clock::now() - started > setup.idleLimit + 500ms; };
    const auto silentAnswered = [&] {
        silent.raw().Pump();
        return silent.raw().HasLine() || silent.raw().PeerClosed();
    };
    // The idler ends and restarts its IDLE within the limit, as clients do every few minutes, until
    // it has outlived the limit and the silent one has been told; the loop is bounded all the same.
    for (int round = 0; round < 100 && !(outlived() && silentAnswered()); ++round) {
        const auto rearm = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < rearm)
            harness.loop.RunOnce(10ms);
        idler.Send("DONE\r\n");
        EXPECT_EQ(idler.Line(), "c OK IDLE terminated\r\n");
        idler.Send("c IDLE\r\n");
        EXPECT_EQ(idler.Line(), "+ idling\r\n");
    }
    EXPECT_EQ(silent.Line(), "* BYE Autologout: no command for too long\r\n");
    EXPECT_TRUE(silent.Closed());
    EXPECT_FALSE(idler.raw().PeerClosed());
    EXPECT_TRUE(harness.RunUntil([&] { return service->ConnectionCount() == 1; }));
}

// The client stops reading in the middle of a long answer, then either stays away or resets the
// connection: the send that fails ends it, and the log says why before the disconnect.
TEST_F(ImapServiceTest, AFailedSendIsLoggedWithItsReasonBeforeTheDisconnect)
{
    std::string body = "Subject: big\r\n\r\n";
    while (body.size() < 8 * 1024 * 1024)
        body += "a line of a long message\r\n";
    Put("SMP1.sales", body);
    setup.limits.sendStall = 200ms;
    const std::uint16_t port = Start();
    const struct {
        const char* name;
        bool reset;
        std::string reason;
    } rows[] = {
        {"stalled", false, "the client took no byte for 200 ms"},
        {"reset", true, std::strerror(ECONNRESET)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(harness, port, 4096);
        LoggedIn(client, "sales");
        client.Command("b", "SELECT INBOX");
        harness.window.Clear();
        client.Send("c FETCH 1 BODY.PEEK[]\r\n");
        // Long enough for the answer to fill both ends' buffers, far less than the stall limit.
        for (int turn = 0; turn < 20; ++turn)
            harness.loop.RunOnce(1ms);
        if (row.reset)
            client.raw().Close();  // unread bytes make the close a reset
        ASSERT_TRUE(harness.RunUntil([&] { return service->ConnectionCount() == 0; }));

        const testsupport::Notice failed{WM_CONV_ERROR, kImapPort, "Failed to write data to client socket: " + row.reason};
        EXPECT_EQ(harness.window.Of(WM_CONV_ERROR), std::vector<testsupport::Notice>{failed});
        const std::vector<testsupport::Notice>& notices = harness.window.Notices();
        ASSERT_GE(notices.size(), 2u);
        EXPECT_EQ(notices[notices.size() - 2], failed);
        EXPECT_EQ(notices.back(), (testsupport::Notice{WM_CONV_DISCONNECTED, kImapPort, ""}));
    }
}

}  // namespace
