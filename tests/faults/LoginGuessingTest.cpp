// Password guessing over POP3: each wrong password is answered later than the last, a few end
// the conversation, an unknown user costs what a known one costs, and pipelined PASS lines
// never keep the other service or the rest of the program waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mail/PasswordHash.h"
#include "mail/PasswordStore.h"
#include "mail/Pop3Socket.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "support/LoopbackClient.h"

using prototest::Peer;
using testsupport::Notice;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string kOk = "+OK\r\n";
const std::string kErr = "-ERR\r\n";
const std::string kSmtpGreeting = "220 Quillmoor SMTP Server ready\r\n";
constexpr milliseconds kDelay{150};

class LoginGuessing : public prototest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        m_smtpPort = Start(m_smtp, kSmtpPort, new CSmtpSocket(store));
        m_pop3Port = Start(m_pop3, kPop3Port, new CPop3Socket(store, m_passwords, kDelay));
    }

private:
    prototest::ScratchPasswordFile m_passwordFile{{"sales"}, "secret"};
    mail::PasswordStore m_passwords{m_passwordFile.Path()};

protected:
    CListenSocket m_smtp;
    CListenSocket m_pop3;
    std::uint16_t m_smtpPort = 0;
    std::uint16_t m_pop3Port = 0;
};

TEST_F(LoginGuessing, WrongPasswordsWaitLongerEachTimeAndTheThirdEndsTheConversation)
{
    Peer guesser(harness);
    ASSERT_TRUE(guesser.Connect(m_pop3Port));
    ASSERT_EQ(guesser.NextLine(), kOk);
    const std::uint64_t hashesBefore = mail::HashesComputed();
    const auto start = Clock::now();
    // Sent ahead in one piece: the lines behind a wrong password wait for its answer.
    ASSERT_TRUE(guesser.Send("USER sales\r\nPASS a\r\nNOOP\r\nPASS b\r\nUSER nobody\r\nPASS c\r\nNOOP\r\n"));

    // Meanwhile the other service is served at once.
    Peer sender(harness);
    ASSERT_TRUE(sender.Connect(m_smtpPort));
    EXPECT_EQ(sender.NextLine(), kSmtpGreeting);
    EXPECT_LT(Clock::now() - start, kDelay) << "the other service waited for the pause";

    struct Step {
        std::string reply;
        milliseconds notBefore;  // from the start of the guessing
    };
    const Step steps[] = {
        {kOk, milliseconds(0)},                        // USER sales
        {kErr, kDelay},                                // PASS a: the first failure
        {kOk, kDelay},                                 // NOOP
        {kErr, kDelay + 2 * kDelay},                   // PASS b: the second
        {kOk, 3 * kDelay},                             // USER nobody
        {kErr, 3 * kDelay + 3 * kDelay},               // PASS c: the third, for a user without a password
    };
    for (const Step& step : steps) {
        EXPECT_EQ(guesser.NextLine(), step.reply);
        EXPECT_GE(Clock::now() - start, step.notBefore) << "answered early: " << step.reply;
    }
    EXPECT_TRUE(guesser.ClosedWithNothingMore()) << "the last NOOP was answered";
    EXPECT_EQ(mail::HashesComputed() - hashesBefore, 3u) << "each PASS costs one hash, known user or not";
    const auto notices = harness.window.Notices();
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(std::vector<Notice>(notices.end() - 2, notices.end()),
              (std::vector<Notice>{{WM_CONV_TRACE, kPop3Port, "Too many failed logins"},
                                   {WM_CONV_DISCONNECTED, kPop3Port, ""}}));

    // The count starts afresh with the next conversation.
    Peer next(harness);
    ASSERT_TRUE(next.Connect(m_pop3Port));
    ASSERT_EQ(next.NextLine(), kOk);
    EXPECT_EQ(next.Ask("USER sales"), kOk);
    EXPECT_EQ(next.Ask("PASS wrong"), kErr);
    EXPECT_EQ(next.Ask("PASS secret"), kOk);
    EXPECT_EQ(sender.Ask("QUIT"), "221 Closing\r\n");
}

TEST_F(LoginGuessing, PipelinedPassLinesCostOneHashPerTurnOfTheLoop)
{
    // Right passwords get no pause; each still costs a hash of tens of milliseconds, so this
    // many handled at once would keep the loop for well over a second.
    constexpr int kPasses = 80;
    std::string burst = "USER sales\r\n";
    for (int i = 0; i < kPasses; ++i)
        burst += "PASS secret\r\n";
    burst += "QUIT\r\n";
    std::string answers;  // the greeting, then the answers to the USER, each PASS and the QUIT
    for (int i = 0; i < kPasses + 3; ++i)
        answers += kOk;

    testsupport::LoopbackClient guesser;
    ASSERT_TRUE(guesser.Connect(m_pop3Port));
    ASSERT_TRUE(harness.RunUntil([&] { return m_pop3.Conversation()->IsBusy(); }));
    ASSERT_TRUE(guesser.Send(burst));

    testsupport::LoopbackClient sender;
    std::optional<Clock::time_point> senderConnected;
    std::optional<milliseconds> greetedAfter;
    std::uint64_t mostInOneTurn = 0;
    const auto deadline = Clock::now() + testsupport::kPatience;
    while (!guesser.PeerClosed() && Clock::now() < deadline) {
        const std::uint64_t before = mail::HashesComputed();
        harness.loop.RunOnce(milliseconds(50));
        const std::uint64_t hashes = mail::HashesComputed() - before;
        mostInOneTurn = std::max(mostInOneTurn, hashes);
        guesser.Pump();
        sender.Pump();
        // A sender arrives once the burst is under way.
        if (!senderConnected && hashes > 0) {
            ASSERT_TRUE(sender.Connect(m_smtpPort));
            senderConnected = Clock::now();
        }
        if (senderConnected && !greetedAfter && sender.Received() == kSmtpGreeting)
            greetedAfter = std::chrono::duration_cast<milliseconds>(Clock::now() - *senderConnected);
    }
    EXPECT_EQ(guesser.Received(), answers);
    EXPECT_LE(mostInOneTurn, 1u);
    ASSERT_TRUE(greetedAfter) << "the sender was never greeted";
    EXPECT_LT(*greetedAfter, milliseconds(1000)) << "the sender waited for the burst";
}

}  // namespace
