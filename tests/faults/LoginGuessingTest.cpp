// Password guessing over POP3: wrong passwords are answered later each time, counted across
// conversations and both address families, a few end the conversation, an unknown user costs
// what a known one costs, the whole program's guessing keeps one pace whatever the guessers do,
// and pipelined PASS lines never keep the other service or the rest of the program waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mail/LoginThrottle.h"
#include "mail/PasswordHash.h"
#include "mail/PasswordStore.h"
#include "mail/Pop3Socket.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "support/FreePort.h"
#include "support/LoopbackClient.h"

using prototest::Peer;
using testsupport::Loopback;
using testsupport::Notice;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string kOk = "+OK\r\n";
const std::string kErr = "-ERR\r\n";
const std::string kSmtpGreeting = "220 Quillmoor SMTP Server ready\r\n";
constexpr milliseconds kDelay{250};

class LoginGuessing : public prototest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        m_smtpPort = Start(m_smtp, kSmtpPort, new CSmtpSocket(store));
        m_pop3Port = Start(m_pop3, kPop3Port, new CPop3Socket(store, m_passwords, m_throttle));
        // The same service over IPv6 too, as the program listens by default.
        m_bIPv6 = testsupport::HasIPv6Loopback();
        m_pop3Port6 = testsupport::FreeLoopbackPort();
        if (m_bIPv6)
            ASSERT_TRUE(m_pop3Over6.ListenAlso(kPop3Port, *m_pop3.Conversation(), {"::1", m_pop3Port6}));
    }

private:
    prototest::ScratchPasswordFile m_passwordFile{{"sales", "boss"}, "secret"};
    mail::PasswordStore m_passwords{m_passwordFile.Path()};
    mail::LoginThrottle m_throttle{kDelay};

protected:
    CListenSocket m_smtp;
    CListenSocket m_pop3;
    CListenSocket m_pop3Over6;  // destroyed first: it shares m_pop3's conversation
    std::uint16_t m_smtpPort = 0;
    std::uint16_t m_pop3Port = 0;
    std::uint16_t m_pop3Port6 = 0;
    bool m_bIPv6 = false;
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

    // The n-th failure of the peer is answered n delays after its check, and each check after
    // the first waits for the program's pace of two delays per failure.
    struct Step {
        std::string reply;
        milliseconds notBefore;  // from the start of the guessing
    };
    const Step steps[] = {
        {kOk, milliseconds(0)},            // USER sales
        {kErr, kDelay},                    // PASS a: checked at once, the first failure
        {kOk, kDelay},                     // NOOP
        {kErr, 2 * kDelay + 2 * kDelay},   // PASS b: checked at the pace, the second
        {kOk, 4 * kDelay},                 // USER nobody
        {kErr, 4 * kDelay + 3 * kDelay},   // PASS c: the third, for a user without a password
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

    // The count goes on in the next conversation, over the other family too: the right password
    // waits until the name and the peer may try again, and the next wrong one ends it at once.
    Peer next(harness);
    ASSERT_TRUE(m_bIPv6 ? next.Connect(Loopback::IPv6, m_pop3Port6) : next.Connect(m_pop3Port));
    ASSERT_EQ(next.NextLine(), kOk);
    EXPECT_EQ(next.Ask("USER sales"), kOk);
    EXPECT_EQ(next.Ask("PASS secret"), kOk);
    EXPECT_GE(Clock::now() - start, 7 * kDelay) << "the guessed name logged in before its wait was over";
    EXPECT_EQ(next.Ask("PASS wrong"), kErr);
    EXPECT_TRUE(next.ClosedWithNothingMore()) << "a fourth failure did not end the conversation";
    EXPECT_EQ(sender.Ask("QUIT"), "221 Closing\r\n");
}

TEST_F(LoginGuessing, AConnectionPerGuessOverBothFamiliesKeepsThePaceAndLetsOthersInAtOnce)
{
    // Guessers take turns over IPv4 and IPv6, a new connection for each guess, now the name being
    // guessed and now a new one. Most hang up soon after their PASS instead of waiting for the
    // refusal, as a guesser that knows a right password is answered at once would.
    const milliseconds pace = 2 * kDelay;
    constexpr milliseconds kGuessing{5'000};
    constexpr milliseconds kHangUpAfter{50};
    const std::uint64_t hashesBefore = mail::HashesComputed();
    const auto start = Clock::now();
    int guesses = 0;
    int refused = 0;
    while (Clock::now() - start < kGuessing) {
        ASSERT_TRUE(IsIdle(m_pop3));
        Peer guesser(harness);
        const bool overIPv6 = m_bIPv6 && guesses % 2 == 1;
        ASSERT_TRUE(overIPv6 ? guesser.Connect(Loopback::IPv6, m_pop3Port6) : guesser.Connect(m_pop3Port));
        ASSERT_EQ(guesser.NextLine(), kOk);
        const std::string user = guesses % 3 == 0 ? "sales" : "guess" + std::to_string(guesses);
        ASSERT_TRUE(guesser.Send("USER " + user + "\r\nPASS wrong" + std::to_string(guesses) + "\r\n"));
        ASSERT_EQ(guesser.NextLine(), kOk);
        if (guesses % 4 != 0) {
            const auto sent = Clock::now();
            harness.RunUntil([&] { return guesser.HasLine() || Clock::now() - sent >= kHangUpAfter; });
            EXPECT_FALSE(guesser.HasLine() && guesser.NextLine() == kOk);
        } else {
            EXPECT_EQ(guesser.NextLine(), kErr);
            ++refused;
        }
        guesser.Close();
        ++guesses;
    }
    ASSERT_TRUE(IsIdle(m_pop3));
    const auto elapsed = Clock::now() - start;
    const std::uint64_t checked = mail::HashesComputed() - hashesBefore;
    std::printf("%d guesses (%d waited for the refusal), %llu checked in %lld ms: %.2f checks per pace\n", guesses,
                refused, static_cast<unsigned long long>(checked),
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(elapsed).count()),
                static_cast<double>(checked) * pace / elapsed);
    EXPECT_GT(refused, 2);
    // One check at once, then one per pace at most, however the guesses came.
    EXPECT_LE(checked, 1 + static_cast<std::uint64_t>(elapsed / pace));

    // Just after a failed guess, a user nobody guesses at, from another machine, is let in at
    // once; the pace is for names and peers that failed lately.
    Peer guesser(harness);
    ASSERT_TRUE(guesser.Connect(m_pop3Port));
    ASSERT_EQ(guesser.NextLine(), kOk);
    EXPECT_EQ(guesser.Ask("USER sales"), kOk);
    EXPECT_EQ(guesser.Ask("PASS wrong"), kErr);
    guesser.Close();
    ASSERT_TRUE(IsIdle(m_pop3));
    Peer user(harness);
    ASSERT_TRUE(user.ConnectFrom("127.0.0.2", m_pop3Port));
    ASSERT_EQ(user.NextLine(), kOk);
    EXPECT_EQ(user.Ask("USER boss"), kOk);
    const auto asked = Clock::now();
    EXPECT_EQ(user.Ask("PASS secret"), kOk);
    EXPECT_LT(Clock::now() - asked, kDelay) << "the right password waited for the guessers' pace";
    EXPECT_EQ(user.Ask("QUIT"), kOk);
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
