// The SMTP receiver's extensions: EHLO, SIZE and the MAIL parameters, SMTPUTF8's names, AUTH
// PLAIN and LOGIN in each mode, AUTH required before MAIL, and no secret in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail/LoginThrottle.h"
#include "mail/PasswordStore.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"

using prototest::Peer;

namespace {

// Plays scripted SMTP conversations against a receiver on loopback and compares each reply with
// its exact text. The strings here are the replies and the encoded credentials; the table below
// combines them into conversations, and the fixture starts a receiver with the options a
// conversation asks for. What one line changes, such as an open transaction or a login, decides
// the replies to later lines, so the order within a conversation matters. Two further tests send a
// whole session as one burst, and check what the log shows of credentials.
const std::string kGreeting = "220 Quillmoor SMTP Server ready\r\n";
// Holds just the lines with a hyphen after the code, so it is no complete reply: each use appends
// a last line such as "250 AUTH PLAIN LOGIN", where the blank tells AskSmtp to stop reading. The
// 100 after SIZE is the maxMessageSize that StartWith sets; change both together.
const std::string kEhlo = "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE 100\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n";
const std::string kOk = "250 OK\r\n";
const std::string kAuthOk = "235 2.7.0 Authentication successful\r\n";
const std::string kAuthFailed = "535 5.7.8 Authentication credentials invalid\r\n";
const std::string kCancelled = "501 5.7.0 Authentication cancelled\r\n";
const std::string kUndecodable = "501 5.5.2 Cannot decode response\r\n";
const std::string kRepeated = "503 5.5.1 Already authenticated\r\n";
const std::string kInTransaction = "503 5.5.1 AUTH not permitted during a mail transaction\r\n";
const std::string kUnknownMechanism = "504 5.5.4 Unrecognized authentication mechanism\r\n";
const std::string kRequired = "530 5.7.0 Authentication required\r\n";
// Expected in two places: at MAIL, when the declared SIZE is over the limit, and at the final ".",
// when the message itself has grown past it.
const std::string kTooBig = "552 5.3.4 Message size exceeds fixed maximum message size\r\n";
const std::string kNotUtf8 = "553 5.1.3 Recipient name is not valid UTF-8\r\n";
const std::string kUnknownParameter = "555 5.5.4 MAIL parameter not recognized\r\n";
const std::string kPromptName = "334 VXNlcm5hbWU6\r\n";
const std::string kPromptPassword = "334 UGFzc3dvcmQ6\r\n";
const std::string kPardon = "500 Pardon?\r\n";
// "\0sales\0secret", "sales", "secret", "sales\0sales\0secret", "\0sales\0wrong",
// "other\0sales\0secret", "wrong"
const std::string kPlain = "AHNhbGVzAHNlY3JldA==";
const std::string kName = "c2FsZXM=";
const std::string kPassword = "c2VjcmV0";
// The identity in front equals the name, which is accepted like an empty one; kPlainForOther
// differs from it just in that identity and is refused although its name and password are right.
const std::string kPlainWithIdentity = "c2FsZXMAc2FsZXMAc2VjcmV0";
// Refused in Check mode but accepted in Any mode, so the same bytes tell the two modes apart.
const std::string kPlainWrong = "AHNhbGVzAHdyb25n";
const std::string kPlainForOther = "b3RoZXIAc2FsZXMAc2VjcmV0";
const std::string kWrong = "d3Jvbmc=";

// One line sent and the reply it must get. An empty reply marks a line that gets no answer, as
// within a message; the test then sends it without reading, because a read would wait for a line
// that never comes.
struct Exchange {
    std::string line;
    std::string reply;
};

// A script for one connection, with the two options it needs from StartWith. The exchanges run in
// order on the same connection, so a row may rely on what the rows before it did.
struct Conversation {
    const char* name;
    mail::SmtpAuthMode mode;
    bool requireAuth;
    std::vector<Exchange> exchanges;
};

// Must stay below the strings it uses: they are initialised in order of definition, and the rows
// copy and join them. In the size rows the limit is 100, so SIZE=100 passes and size=101 is
// refused. The growing message sends two lines of 60 characters, each below the limit and together
// 120, and its refusal comes at the "."; the NOOP behind it shows that commands are read again.
const std::vector<Conversation> kConversations = {
    {"EHLO lists the extensions and resets the transaction", mail::SmtpAuthMode::Any, false,
     {{"RCPT TO:<sales@x>", kOk}, {"AUTH PLAIN " + kPlain, kInTransaction},
      {"EHLO client", kEhlo + "250 AUTH PLAIN LOGIN\r\n"},
      {"AUTH PLAIN " + kPlain, kAuthOk}}},
    {"EHLO without AUTH when it is off, and AUTH unknown", mail::SmtpAuthMode::Off, false,
     {{"EHLO client", "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE 100\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n"},
      {"AUTH PLAIN " + kPlain, kPardon}, {"HELO client", kOk}}},
    {"SIZE and BODY are taken, others refused", mail::SmtpAuthMode::Any, false,
     {{"MAIL FROM:<a@b> SIZE=100 BODY=8BITMIME", kOk},
      {"MAIL FROM:<a@b> size=101", kTooBig},
      {"MAIL FROM:<a@b> BODY=7BIT", kOk},
      {"MAIL FROM:<a@b> SIZE=1x", "501 5.5.4 Syntax: SIZE=<number>\r\n"},
      {"MAIL FROM:<a@b> BODY=BINARYMIME", kUnknownParameter},
      {"MAIL FROM:<a@b>", kOk}, {"MAIL", kOk}}},
    {"SMTPUTF8: its recipients' names must be UTF-8, other transactions' names stay as they were", mail::SmtpAuthMode::Any, false,
     {{"MAIL FROM:<j\xC3\xB6rg@b> SMTPUTF8 BODY=8BITMIME", kOk},
      {"RCPT TO:<j\xC3\xB6rg@x>", kOk},
      {"RCPT TO:<\xE2\x82\xAC\xF0\x9F\x93\xA7@x>", kOk},  // three and four bytes
      {"RCPT TO:<j\xF6rg@x>", kNotUtf8},                   // Latin-1
      {"RCPT TO:<j\xC3@x>", kNotUtf8},                      // cut short
      {"RCPT TO:<\xC0\xAFx@x>", kNotUtf8},                  // overlong
      {"RCPT TO:<\xED\xA0\x80@x>", kNotUtf8},              // a surrogate
      {"RCPT TO:<\xF4\x90\x80\x80@x>", kNotUtf8},         // past U+10FFFF
      {"RCPT TO:<a:b@x>", kPardon},                         // not plain, as without SMTPUTF8
      {"RSET", kOk}, {"RCPT TO:<j\xF6rg@x>", kOk},
      {"MAIL FROM:<a@b> smtputf8", kOk}, {"RCPT TO:<j\xF6rg@x>", kNotUtf8},
      {"MAIL FROM:<a@b>", kOk}, {"RCPT TO:<j\xF6rg@x>", kOk},
      {"MAIL FROM:<a@b> SMTPUTF8", kOk}, {"EHLO client", kEhlo + "250 AUTH PLAIN LOGIN\r\n"}, {"RCPT TO:<j\xF6rg@x>", kOk},
      {"MAIL FROM:<a@b> SMTPUTF8=yes", "501 5.5.4 Syntax: SMTPUTF8 takes no value\r\n"}}},
    {"a message that grows past the limit is read to its end and refused", mail::SmtpAuthMode::Any, false,
     {{"RCPT TO:<sales@x>", kOk}, {"DATA", "354 \r\n"}, {std::string(60, 'a'), ""}, {std::string(60, 'b'), ""},
      {".", kTooBig}, {"NOOP", kOk}}},
    {"PLAIN with and without an initial response, with an identity", mail::SmtpAuthMode::Check, false,
     {{"AUTH PLAIN " + kPlain, kAuthOk}, {"AUTH PLAIN " + kPlain, kRepeated}}},
    {"PLAIN after the prompt, with the name as identity", mail::SmtpAuthMode::Check, false,
     {{"auth plain", "334 \r\n"}, {kPlainWithIdentity, kAuthOk}}},
    {"PLAIN for another identity", mail::SmtpAuthMode::Check, false,
     {{"AUTH PLAIN " + kPlainForOther, kAuthFailed}}},
    {"LOGIN with its prompts, and with the name inline", mail::SmtpAuthMode::Check, false,
     {{"AUTH LOGIN", kPromptName}, {kName, kPromptPassword}, {kWrong, kAuthFailed},
      {"AUTH LOGIN " + kName, kPromptPassword}, {kPassword, kAuthOk}}},
    {"cancel, bad base64, unknown mechanisms", mail::SmtpAuthMode::Check, false,
     {{"AUTH LOGIN", kPromptName}, {"*", kCancelled},
      {"AUTH PLAIN", "334 \r\n"}, {"*", kCancelled},
      {"AUTH PLAIN not=base64", kUndecodable}, {"AUTH LOGIN c2Fs", kPromptPassword}, {"c2F", kUndecodable},
      {"AUTH PLAIN c2FsZXM=", kUndecodable},  // no NULs
      {"AUTH CRAM-MD5", kUnknownMechanism}, {"AUTH", kUnknownMechanism}}},
    {"no AUTH during a transaction", mail::SmtpAuthMode::Any, false,
     {{"MAIL FROM:<a@b>", kOk}, {"AUTH PLAIN " + kPlain, kInTransaction}, {"RSET", kOk}, {"AUTH PLAIN " + kPlain, kAuthOk}}},
    {"any name and password in Any mode", mail::SmtpAuthMode::Any, false,
     {{"AUTH PLAIN " + kPlainWrong, kAuthOk}}},
    {"a wrong password in Check mode", mail::SmtpAuthMode::Check, false,
     {{"AUTH PLAIN " + kPlainWrong, kAuthFailed}, {"AUTH PLAIN " + kPlain, kAuthOk}}},
    {"AUTH required before MAIL, RCPT and DATA", mail::SmtpAuthMode::Check, true,
     {{"MAIL FROM:<a@b>", kRequired}, {"RCPT TO:<sales@x>", kRequired}, {"DATA", kRequired},
      {"HELO client", kOk}, {"NOOP", kOk},
      {"AUTH PLAIN " + kPlainWrong, kAuthFailed}, {"MAIL FROM:<a@b>", kRequired},
      {"AUTH PLAIN " + kPlain, kAuthOk}, {"MAIL FROM:<a@b>", kOk}, {"RCPT TO:<sales@x>", kOk}}},
};

// Supplies the password store and the throttle the receiver's options point to. Member order
// matters here: the listener is declared last and so destroyed first, while what its conversation
// refers to still exists.
class SmtpExtensions : public prototest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
    }

    // Starts a receiver for one mode on a new port and returns that port. The options take the
    // addresses of fixture members, which therefore have to outlive the listener.
    std::uint16_t StartWith(mail::SmtpAuthMode mode, bool requireAuth)
    {
        mail::SmtpOptions options;
        // Small enough for a few short lines to cross it, and the number the EHLO reply is
        // expected to announce.
        options.maxMessageSize = 100;
        options.auth = mode;
        options.requireAuth = requireAuth;
        options.passwords = &m_passwords;
        options.throttle = &m_throttle;
        // The assignment destroys the listener of an earlier call, so a test that calls this in a
        // loop goes on with a fresh receiver each time.
        m_listener = std::make_unique<CListenSocket>();
        return Start(*m_listener, kSmtpPort, new CSmtpSocket(store, {}, options));
    }

private:
    // The one account, whose name and password are those inside the encoded constants above; a
    // change here needs new constants.
    prototest::ScratchPasswordFile m_passwordFile{{"sales"}, "secret"};
    // Its initialiser calls Path() on the password file, so it has to stay declared after that
    // member.
    mail::PasswordStore m_passwords{m_passwordFile.Path()};
    // Failures answered at once and forgotten before the next: the pace is the guessing tests'.
    mail::LoginThrottle::Clock::time_point m_throttleNow;
    // Each reading of this clock moves it on by kMemory, so two readings are never closer than
    // that. The time point is declared first so that it is initialised before the throttle can
    // read it.
    mail::LoginThrottle m_throttle{std::chrono::milliseconds(1), [this] { return m_throttleNow += mail::LoginThrottle::kMemory; }};

protected:
    std::unique_ptr<CListenSocket> m_listener;
};

// Runs each table entry on its own receiver and connection, so that no login or transaction
// carries over from one entry to the next.
TEST_F(SmtpExtensions, ConversationsGetExactReplies)
{
    for (const Conversation& conversation : kConversations) {
        SCOPED_TRACE(conversation.name);
        const std::uint16_t port = StartWith(conversation.mode, conversation.requireAuth);
        Peer peer(harness);
        ASSERT_TRUE(peer.Connect(port));
        // The greeting has to be taken first, or each later reply would be compared with the one
        // before it.
        ASSERT_EQ(peer.NextLine(), kGreeting);
        for (const Exchange& exchange : conversation.exchanges) {
            if (exchange.reply.empty())
                peer.SendLine(exchange.line);
            else
                EXPECT_EQ(peer.AskSmtp(exchange.line), exchange.reply) << exchange.line;
        }
        // Also catches a surplus reply from the table's lines: it would be read here in place of
        // the closing one.
        EXPECT_EQ(peer.Ask("QUIT"), "221 Closing\r\n");
        // No entry in the table completes a message successfully, so Mail has to be empty after
        // each of them.
        EXPECT_TRUE(FilesIn(mail::kMailDir).empty()) << "a refused message was stored";
    }
}

TEST_F(SmtpExtensions, PipelinedCommandsAreAnsweredInOrderAsOneByOne)
{
    // With authentication required, the AUTH inside the burst must have taken effect before the
    // first MAIL is handled, or that MAIL would be refused.
    const std::uint16_t port = StartWith(mail::SmtpAuthMode::Check, true);
    std::string burst = "EHLO client\r\nAUTH PLAIN " + kPlain + "\r\n";
    std::string expected = kGreeting + kEhlo + "250 AUTH PLAIN LOGIN\r\n" + kAuthOk;
    constexpr int kMessages = 100;
    for (int i = 0; i < kMessages; ++i) {
        // The declared 20 covers the longest text, "message 99" with its CR LF, which is 12 bytes.
        // The numbered recipients give each message a name of its own.
        burst += "MAIL FROM:<a@b> SIZE=20\r\nRCPT TO:<u" + std::to_string(i) + "@x>\r\nDATA\r\nmessage " + std::to_string(i) + "\r\n.\r\n";
        // Four replies for each message: to MAIL, RCPT, DATA and the final ".". The text line gets
        // none.
        expected += kOk + kOk + "354 \r\n" + kOk;
    }
    burst += "QUIT\r\n";
    expected += "221 Closing\r\n";
    testsupport::LoopbackClient sender;
    ASSERT_TRUE(sender.Connect(port));
    // The raw client hands over the burst, a little over 6 KB, in one call before the loop runs,
    // so no command waits for the reply to the one before.
    ASSERT_TRUE(sender.Send(burst));
    // QUIT comes last, so the close marks the end of the replies. Pumping inside the condition
    // takes them in while the loop runs.
    harness.RunUntil([&] {
        sender.Pump();
        return sender.PeerClosed();
    });
    EXPECT_EQ(sender.Received(), expected);
    // Each message has one recipient and so leaves one file.
    EXPECT_EQ(FilesIn(mail::kMailDir).size(), static_cast<std::size_t>(kMessages));
}

TEST_F(SmtpExtensions, TheLogShowsNamesButNeverASecret)
{
    const std::uint16_t port = StartWith(mail::SmtpAuthMode::Check, false);
    Peer peer(harness);
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_EQ(peer.NextLine(), kGreeting);
    // Covers the ways a secret can arrive: inline with PLAIN, after an inline LOGIN name, and
    // after both prompts. The replies are read just to keep the lines in step.
    for (const std::string& line : std::vector<std::string>{"AUTH PLAIN " + kPlainWrong, "AUTH LOGIN " + kName, kWrong, "AUTH LOGIN", kName,
                                    kPassword, "QUIT"})
        peer.AskSmtp(line);
    std::vector<std::string> received;
    for (const auto& notice : harness.window.Of(WM_CONV_RECEIVED))
        received.push_back(notice.text);
    // Seven lines sent, seven notices: a line with credentials is still logged, with its secret
    // replaced and the name left readable.
    EXPECT_EQ(received, (std::vector<std::string>{"AUTH PLAIN [name sales, password hidden]", "AUTH LOGIN [name sales]",
                                                  "[password hidden]", "AUTH LOGIN", "[name sales]", "[password hidden]",
                                                  "QUIT"}));
    // Looks through notices of every kind, not just received lines, for the passwords both in
    // clear and in their encoded forms.
    for (const auto& notice : harness.window.Notices()) {
        for (const std::string& secret : {std::string("secret"), std::string("wrong"), kPassword, kWrong, kPlain, kPlainWrong})
            EXPECT_EQ(notice.text.find(secret), std::string::npos) << notice.text;
    }
}

}  // namespace
