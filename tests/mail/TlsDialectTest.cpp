// The TLS commands of both dialects, the TLS ports beside the plain ones, and peers that get TLS
// wrong. Successful handshakes are left to the real clients of the whole-program tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/PasswordStore.h"
#include "mail/Pop3Socket.h"
#include "mail/ScratchPasswordFile.h"
#include "mail/ServiceFixture.h"
#include "mail/SmtpSocket.h"
#include "net/ConvEvents.h"
#include "net/TlsCertificate.h"
#include "net/TlsContext.h"
#include "support/LoopbackClient.h"
#include "support/ReasonOf.h"

#include <openssl/ssl.h>

using prototest::Peer;
using testsupport::Notice;

namespace {

const std::string kSmtpGreeting = "220 Quillmoor SMTP Server ready\r\n";
const std::string kPop3Greeting = "+OK\r\n";
const std::string kPassword = "secret";

// A TLS client over a loopback connection, on the test's thread: its records go through memory
// buffers and the event loop runs while it waits, so that the service can answer.
class TlsPeer {
public:
    TlsPeer(testsupport::EventHarness& harness, const std::string& caFile) : m_harness(harness)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        // The caller passes the server's own self-signed certificate as the sole trust anchor, and
        // SSL_VERIFY_PEER makes the handshake fail on any other. With the host check below, a
        // finished handshake therefore also shows that the certificate names localhost.
        SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_ctx);
        // The SSL object takes ownership of both buffers, the first for records received and the
        // second for records to send, so SSL_free in the destructor releases them.
        SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(m_ssl);
        SSL_set1_host(m_ssl, "localhost");
    }
    ~TlsPeer()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    testsupport::LoopbackClient& Raw() { return m_client; }

    // A plain text line, before TLS starts.
    std::string PlainLine()
    {
        m_harness.RunUntil([&] {
            m_client.Pump();
            return m_client.HasLine();
        });
        std::string line = m_client.TakeLine();
        // Received() still counts lines already taken, so plain bytes are skipped here or Feed
        // would hand them to TLS. After a POP3 greeting and the reply to STLS, five bytes each,
        // m_fed is 10 and the first TLS record starts there.
        m_fed += line.size();
        return line;
    }
    // False when it failed, or the server closed first.
    bool Handshake()
    {
        // Each round takes the handshake as far as the received bytes allow, sends what it
        // produced and fetches more. Flush runs after the successful step too, because the
        // client's last handshake message is still in the buffer then. A close by the server also
        // ends the wait, so SSL_is_init_finished has the final say.
        return m_harness.RunUntil([&] {
            const int result = SSL_do_handshake(m_ssl);
            Flush();
            Feed();
            return result == 1 || m_client.PeerClosed();
        }) && SSL_is_init_finished(m_ssl);
    }
    // Encrypts, and with `thenCloseNotify` adds the alert, all in one send.
    bool Write(const std::string& text, bool thenCloseNotify = false)
    {
        // SSL_write must not be called with no bytes to write, so an empty text skips it and can
        // be used to send the alert alone.
        if (!text.empty() && SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) <= 0)
            return false;
        // Merely puts the close_notify alert behind the encrypted text in the memory buffer; Flush
        // then sends both together. Only the sending direction is closed, so NextLine can still
        // read the server's answer.
        if (thenCloseNotify)
            SSL_shutdown(m_ssl);
        return Flush();
    }
    std::string NextLine()
    {
        m_harness.RunUntil([&] {
            Feed();
            char chunk[4096];
            for (int got; (got = SSL_read(m_ssl, chunk, sizeof chunk)) > 0;)
                m_plain.append(chunk, static_cast<std::size_t>(got));
            return m_plain.find("\r\n") != std::string::npos || m_client.PeerClosed();
        });
        // When the server closed or the wait ran out before a line was complete, the rest is
        // returned as it stands; an empty string then means that no text was left. Later lines
        // stay in m_plain for the next call.
        const auto end = m_plain.find("\r\n");
        std::string line = m_plain.substr(0, end == std::string::npos ? m_plain.size() : end + 2);
        m_plain.erase(0, line.size());
        return line;
    }
    std::string Ask(const std::string& line)
    {
        EXPECT_TRUE(Write(line + "\r\n")) << line;
        return NextLine();
    }
    // An SMTP reply: its lines through the one whose code is followed by a blank.
    std::string AskSmtp(const std::string& line)
    {
        EXPECT_TRUE(Write(line + "\r\n")) << line;
        std::string reply;
        std::string next;
        // 250-SIZE has a hyphen in fourth place and goes on, 250 AUTH PLAIN LOGIN ends the reply.
        // The length check also ends the loop on the empty line that NextLine gives after a close.
        do {
            next = NextLine();
            reply += next;
        } while (next.size() >= 4 && next[3] == '-');
        return reply;
    }

private:
    bool Flush()
    {
        BIO* out = SSL_get_wbio(m_ssl);
        std::string wire(BIO_ctrl_pending(out), '\0');
        if (wire.empty())
            return true;
        BIO_read(out, wire.data(), static_cast<int>(wire.size()));
        return m_client.Send(wire);
    }
    void Feed()
    {
        m_client.Pump();
        const std::string& received = m_client.Received();
        if (received.size() > m_fed)
            BIO_write(SSL_get_rbio(m_ssl), received.data() + m_fed, static_cast<int>(received.size() - m_fed));
        m_fed = received.size();
    }

    testsupport::EventHarness& m_harness;
    testsupport::LoopbackClient m_client;
    SSL_CTX* m_ctx;
    SSL* m_ssl;
    // How many bytes of Received() are used up, either taken as plain lines or handed to TLS; a
    // wrong count would repeat or skip bytes and break the record stream.
    std::size_t m_fed = 0;
    std::string m_plain;
};

// Sets up both services on a plain and a TLS port each. The two ports of a service share one
// conversation object, so a limit, context or login rule set on it holds for both. The certificate
// and the password file are made once per suite, the listeners anew for each test.
class TlsDialect : public prototest::ServiceTest {
protected:
    // Runs again for each fixture derived from this one, since GoogleTest treats each as a suite
    // of its own. The password file comes first because the certificate and key are written into
    // its directory.
    static void SetUpTestSuite()
    {
        s_passwordFile.emplace({"sales"}, kPassword);
        const net::CertificateFiles files{CertificateFile(), (s_passwordFile->Directory() / "s.key").string()};
        ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(files, "desk")), "");
        platform::Result<std::unique_ptr<net::CTlsContext>> context = net::CTlsContext::Load(files.certificate, files.key);
        ASSERT_TRUE(context) << context.Error().reason;
        s_context = context->release();
    }
    static void TearDownTestSuite()
    {
        delete s_context;
        s_context = nullptr;
        s_passwordFile.reset();
    }

    void SetUp() override
    {
        ServiceTest::SetUp();
        MakeDirectory(mail::kMailDir);
        MakeDirectory(mail::kHistoryDir);
        // Limits() is asked here and not in a constructor, where the overrides of the derived
        // fixtures would not be in effect yet.
        m_pSmtp = new CSmtpSocket(store, Limits());
        m_pPop3 = new CPop3Socket(store, m_passwords, m_throttle, Limits());
        m_pSmtp->SetTlsContext(s_context);
        m_pPop3->SetTlsContext(s_context);
        m_smtpPort = Start(m_smtp, kSmtpPort, m_pSmtp);
        m_pop3Port = Start(m_pop3, kPop3Port, m_pPop3);
        m_smtpsPort = StartAlso(m_smtps, kSmtpPort, *m_pSmtp);
        m_pop3sPort = StartAlso(m_pop3s, kPop3Port, *m_pPop3);
    }
    virtual net::ConvLimits Limits() const { return {}; }

    static std::string CertificateFile() { return (s_passwordFile->Directory() / "s.crt").string(); }

    std::uint16_t StartAlso(CListenSocket& listener, int servicePort, CConvSocket& conversation)
    {
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        // The true makes the port expect a TLS handshake from the first byte, without a greeting
        // before it.
        EXPECT_TRUE(listener.ListenAlso(servicePort, conversation, {"127.0.0.1", port, true}));
        return port;
    }

    // An ASSERT that fails in here returns from this helper only; the calling test carries on.
    void Connect(Peer& peer, std::uint16_t port, const std::string& greeting)
    {
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_EQ(peer.NextLine(), greeting);
    }

    // The suite's file, read afresh by each test; declared before the listeners that use it.
    mail::PasswordStore m_passwords{s_passwordFile->Path()};
    mail::LoginThrottle m_throttle;
    // Declared before the listeners that share their conversations, so destroyed after them.
    CListenSocket m_smtp;
    CListenSocket m_pop3;
    CListenSocket m_smtps;
    CListenSocket m_pop3s;
    // Handed to Start and never deleted here; kept so that a test can change the TLS context or
    // the login rule while the listeners run.
    CSmtpSocket* m_pSmtp = nullptr;
    CPop3Socket* m_pPop3 = nullptr;
    std::uint16_t m_smtpPort = 0, m_pop3Port = 0, m_smtpsPort = 0, m_pop3sPort = 0;

    static inline std::optional<prototest::ScratchPasswordFile> s_passwordFile;
    static net::CTlsContext* s_context;
};

net::CTlsContext* TlsDialect::s_context = nullptr;

TEST_F(TlsDialect, SmtpAnnouncesStartTlsInAMultiLineEhlo)
{
    Peer peer(harness);
    Connect(peer, m_smtpPort, kSmtpGreeting);
    EXPECT_EQ(peer.AskSmtp("EHLO client.example"), "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n");
    EXPECT_EQ(peer.Ask("HELO client.example"), "250 OK\r\n");
    // None of these counts as an unknown command, which would get 500 Pardon?; even the bare STAR
    // is answered as a malformed STARTTLS. None starts TLS either, so the connection stays in
    // plain text for the valid command after them, which may be in lower case with trailing
    // blanks.
    for (const char* line : {"STARTTLS now", "STARTTLSX", "STAR"})
        EXPECT_EQ(peer.Ask(line), "501 Syntax: STARTTLS\r\n") << line;
    EXPECT_EQ(peer.Ask("starttls  "), "220 Ready to start TLS\r\n");
    peer.Close();
    ASSERT_TRUE(IsIdle(m_smtp));
}

TEST_F(TlsDialect, Pop3OffersStlsOnlyBeforeTheLogin)
{
    Peer peer(harness);
    Connect(peer, m_pop3Port, kPop3Greeting);
    EXPECT_EQ(peer.AskMulti("CAPA"), "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nSTLS\r\n.\r\n");
    EXPECT_EQ(peer.Ask("STLS now"), "-ERR\r\n");
    ASSERT_EQ(peer.Ask("USER sales"), kPop3Greeting);
    ASSERT_EQ(peer.Ask("PASS " + kPassword), kPop3Greeting);
    EXPECT_EQ(peer.Ask("STLS"), "-ERR\r\n");
    EXPECT_EQ(peer.Ask("STAT"), "+OK 0 0\r\n");  // still logged in
    EXPECT_EQ(peer.Ask("QUIT"), kPop3Greeting);

    // With this rule a plain connection may not log in: CAPA drops USER, and both USER and PASS
    // point to STLS. The rule is set on the shared conversation after the first peer has quit, so
    // it is the next connection that meets it.
    m_pPop3->SetLoginRule(net::LoginRule::Decide(true, true, ""));
    Peer strict(harness);
    Connect(strict, m_pop3Port, kPop3Greeting);
    EXPECT_EQ(strict.AskMulti("CAPA"), "+OK\r\nUIDL\r\nTOP\r\nSTLS\r\n.\r\n");
    EXPECT_EQ(strict.Ask("USER sales"), "-ERR TLS is required to log in: use STLS\r\n");
    EXPECT_EQ(strict.Ask("PASS " + kPassword), "-ERR TLS is required to log in: use STLS\r\n");
    EXPECT_EQ(strict.Ask("STAT"), "-ERR\r\n");
    EXPECT_EQ(strict.Ask("STLS"), "+OK\r\n");
    strict.Close();
    ASSERT_TRUE(IsIdle(m_pop3));
}

TEST_F(TlsDialect, WithoutAContextTheTlsCommandsAreUnknown)
{
    // Clearing the context takes effect although the listeners already run: STARTTLS disappears
    // from EHLO and STLS from CAPA, and STARTTLS gets the reply to an unknown command, 500, where
    // the fixture's context would give 220.
    m_pSmtp->SetTlsContext(nullptr);
    m_pPop3->SetTlsContext(nullptr);
    Peer smtp(harness);
    Connect(smtp, m_smtpPort, kSmtpGreeting);
    EXPECT_EQ(smtp.AskSmtp("EHLO x"), "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n");
    EXPECT_EQ(smtp.Ask("STARTTLS"), "500 Pardon?\r\n");
    Peer pop3(harness);
    Connect(pop3, m_pop3Port, kPop3Greeting);
    EXPECT_EQ(pop3.AskMulti("CAPA"), "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n");
    EXPECT_EQ(pop3.Ask("STLS"), "-ERR\r\n");
}

TEST_F(TlsDialect, OnePeerAtATimeAcrossThePlainAndTheTlsPort)
{
    struct Row {
        const char* name;
        std::uint16_t first, second;
        // The plain listener in all rows: both ports share its conversation, so it shows whether
        // the service is busy whichever port was used.
        CListenSocket* listener;
        int service;
    };
    const Row rows[] = {
        {"SMTP plain then TLS", m_smtpPort, m_smtpsPort, &m_smtp, kSmtpPort},
        {"SMTP TLS then plain", m_smtpsPort, m_smtpPort, &m_smtp, kSmtpPort},
        {"POP3 plain then TLS", m_pop3Port, m_pop3sPort, &m_pop3, kPop3Port},
        {"POP3 TLS then plain", m_pop3sPort, m_pop3Port, &m_pop3, kPop3Port},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Peer first(harness);
        ASSERT_TRUE(first.Connect(row.first));
        // Waits until the first peer holds the service, or the second could be accepted in its
        // place. A greeting would not do as the sign, since the TLS port sends none before a
        // handshake.
        ASSERT_TRUE(harness.RunUntil([&] { return row.listener->Conversation()->IsBusy(); }));
        harness.window.Clear();
        Peer second(harness);
        ASSERT_TRUE(second.Connect(row.second));
        EXPECT_TRUE(second.ClosedWithNothingMore());
        EXPECT_TRUE(harness.window.Has({WM_CONV_TRACE, row.service, "Refusing connection"}));
        first.Close();
        ASSERT_TRUE(IsIdle(*row.listener));
    }
}

TEST_F(TlsDialect, ImplicitTlsGreetsAfterTheHandshakeAndKeepsWhatCameBeforeCloseNotify)
{
    TlsPeer peer(harness, CertificateFile());
    ASSERT_TRUE(peer.Raw().Connect(m_smtpsPort));
    ASSERT_TRUE(peer.Handshake());
    EXPECT_EQ(peer.NextLine(), kSmtpGreeting);
    const auto traces = harness.window.Of(WM_CONV_TRACE);
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.front().text.rfind("TLS started: TLSv1.3, TLS_", 0), 0u) << traces.front().text;

    EXPECT_EQ(peer.AskSmtp("EHLO client"), "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n");  // no STARTTLS under TLS
    EXPECT_EQ(peer.Ask("STARTTLS"), "503 TLS already started\r\n");
    for (const char* line : {"MAIL FROM:<a@b>", "RCPT TO:<sales@x>"})
        ASSERT_EQ(peer.Ask(line), "250 OK\r\n") << line;
    ASSERT_EQ(peer.Ask("DATA"), "354 \r\n");
    // The end of the message and the alert in one arrival: the message still counts.
    ASSERT_TRUE(peer.Write("Subject: last words\r\n\r\n..dot\r\n.\r\n", true));
    // The client has closed its sending side, yet the reply must still arrive, encrypted, before
    // the server drops the connection.
    EXPECT_EQ(peer.NextLine(), "250 OK\r\n");
    ASSERT_TRUE(IsIdle(m_smtp));
    EXPECT_TRUE(harness.window.Has({WM_CONV_TRACE, kSmtpPort, "TLS closed by the peer"}));
    const auto files = FilesIn(mail::kMailDir);
    ASSERT_EQ(files.size(), 1u);
    // The part from the first dot on names the recipient: RCPT TO:<sales@x> gives .sales.
    EXPECT_EQ(files[0].substr(files[0].find('.')), ".sales");
}

// What a peer sends with the TLS command, before its handshake, could have been put there by
// anyone on the way: it is never run, also not once a handshake completes.
TEST_F(TlsDialect, LinesSlippedInWithTheTlsStartAreNeverRun)
{
    struct Row {
        const char* name;
        std::uint16_t port;
        const CListenSocket* listener;
        std::string greeting, start, accepted, slipped;
    };
    const Row rows[] = {
        {"STARTTLS", m_smtpPort, &m_smtp, kSmtpGreeting, "STARTTLS\r\n", "220 Ready to start TLS\r\n",
         "MAIL FROM:<a@b>\r\nRCPT TO:<sales@x>\r\nDATA\r\nSubject: slipped in\r\n\r\nbody\r\n.\r\n"},
        {"STLS", m_pop3Port, &m_pop3, kPop3Greeting, "STLS\r\n", "+OK\r\n", "USER sales\r\nPASS " + kPassword + "\r\nSTAT\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TlsPeer peer(harness, CertificateFile());
        ASSERT_TRUE(peer.Raw().Connect(row.port));
        ASSERT_EQ(peer.PlainLine(), row.greeting);
        // Command and slipped lines leave in one send, so that the lines can already be waiting in
        // plain text when the server turns to TLS.
        ASSERT_TRUE(peer.Raw().Send(row.start + row.slipped));
        ASSERT_EQ(peer.PlainLine(), row.accepted);
        // Whether the server lets the handshake finish or not, nothing answers the slipped lines.
        peer.Handshake();
        // Had a slipped line been run, its reply would be read here, or the slipped message would
        // show up in the mail directory below.
        EXPECT_EQ(peer.NextLine(), "");
        ASSERT_TRUE(IsIdle(*row.listener));
        EXPECT_TRUE(harness.window.Has({WM_CONV_TRACE, row.listener == &m_smtp ? kSmtpPort : kPop3Port, "Plain text after the TLS start"}));
        EXPECT_TRUE(FilesIn(mail::kMailDir).empty());
    }
}

// The start of a ClientHello record that never ends.
const std::string kHalfHello = std::string("\x16\x03\x01\x00\xf0\x01\x00\x00\xec\x03\x03", 11);

// A silent peer is cut off soon enough for a test.
class TlsDialectWithIdleLimit : public TlsDialect {
protected:
    net::ConvLimits Limits() const override { return {.idle = std::chrono::milliseconds(200)}; }
};

TEST_F(TlsDialectWithIdleLimit, APeerThatGetsTlsWrongEndsItsConversationAndFreesTheService)
{
    struct Row {
        const char* name;
        int service;
        bool implicit;
        std::vector<std::string> preface;  // lines sent, each answered before the fault
        // Where lines are slipped in, the command is part of these bytes and not of the preface:
        // sent as a preface it would be answered first, and the rest would arrive as a failed
        // handshake instead.
        std::string fault;                 // bytes sent then
        bool closeAfter;                   // the peer closes after the fault
        std::string trace;                 // how the log tells the end
    };
    // The expected trace tells the causes apart. Plain text where a TLS record is due fails as a
    // wrong version number, plain text that came along with the command has a trace of its own,
    // and a silent peer runs into the 200 ms idle limit.
    const Row rows[] = {
        {"plain text to the SMTP TLS port", kSmtpPort, true, {}, "EHLO x\r\n", false, "TLS handshake failed: wrong version number"},
        {"plain text to the POP3 TLS port", kPop3Port, true, {}, "USER sales\r\n", false, "TLS handshake failed: wrong version number"},
        {"plain text after STARTTLS", kSmtpPort, false, {"STARTTLS"}, "MAIL FROM:<a@b>\r\n", false, "TLS handshake failed: wrong version number"},
        {"plain text after STLS", kPop3Port, false, {"STLS"}, "USER sales\r\n", false, "TLS handshake failed: wrong version number"},
        {"commands slipped in with STARTTLS", kSmtpPort, false, {}, "STARTTLS\r\nRCPT TO:<sales@x>\r\n", false, "Plain text after the TLS start"},
        {"commands slipped in with STLS", kPop3Port, false, {}, "STLS\r\nUSER sales\r\n", false, "Plain text after the TLS start"},
        {"closed in the middle of the handshake", kPop3Port, true, {}, kHalfHello, true, "TLS handshake failed: the peer closed the connection"},
        {"closed mid-handshake after STARTTLS", kSmtpPort, false, {"STARTTLS"}, kHalfHello, true, "TLS handshake failed: the peer closed the connection"},
        {"silent in the middle of the handshake", kSmtpPort, true, {}, kHalfHello, false, "Idle timeout"},
        {"silent after STLS", kPop3Port, false, {"STLS"}, "", false, "Idle timeout"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool smtp = row.service == kSmtpPort;
        const CListenSocket& listener = smtp ? m_smtp : m_pop3;
        const std::string& greeting = smtp ? kSmtpGreeting : kPop3Greeting;
        Peer peer(harness);
        ASSERT_TRUE(peer.Connect(row.implicit ? (smtp ? m_smtpsPort : m_pop3sPort) : (smtp ? m_smtpPort : m_pop3Port)));
        // A TLS port sends its greeting inside TLS, so there is none to read before the handshake.
        if (!row.implicit) {
            ASSERT_EQ(peer.NextLine(), greeting);
        }
        for (const std::string& line : row.preface)
            ASSERT_FALSE(peer.Ask(line).empty()) << line;
        ASSERT_TRUE(peer.Send(row.fault));
        if (row.closeAfter)
            peer.Close();

        ASSERT_TRUE(IsIdle(listener)) << "the peer kept the service";
        EXPECT_TRUE(harness.window.Has({WM_CONV_TRACE, row.service, row.trace})) << "no trace " << row.trace;
        EXPECT_TRUE(harness.window.Has({WM_CONV_DISCONNECTED, row.service, ""}));
        EXPECT_TRUE(FilesIn(mail::kMailDir).empty());
        // Without this a later row with the same trace would pass on what this row left behind.
        harness.window.Clear();

        // The next peer must get its greeting in plain text, which shows that no TLS state of the
        // failed peer lingers in the shared conversation.
        Peer next(harness);
        Connect(next, smtp ? m_smtpPort : m_pop3Port, greeting);
        next.Close();
        ASSERT_TRUE(IsIdle(listener));
    }
}

class TlsDialectWithHandshakeLimit : public TlsDialect {
protected:
    // The services' own idle limits (minutes) stay: only the handshake limit may end these.
    net::ConvLimits Limits() const override { return {.tlsHandshake = std::chrono::milliseconds(300)}; }
};

TEST_F(TlsDialectWithHandshakeLimit, AHandshakeThatDoesNotCompleteInTimeEndsItsConversation)
{
    struct Row {
        const char* name;
        int service;
        bool implicit;
        const char* command;  // answered before the handshake, on the plain port
        std::string sent;     // of the handshake, before the peer falls silent
    };
    const Row rows[] = {
        {"silent on the SMTP TLS port", kSmtpPort, true, nullptr, ""},
        {"silent on the POP3 TLS port", kPop3Port, true, nullptr, ""},
        {"half a hello on the POP3 TLS port", kPop3Port, true, nullptr, kHalfHello},
        {"silent after STARTTLS", kSmtpPort, false, "STARTTLS", ""},
        {"half a hello after STLS", kPop3Port, false, "STLS", kHalfHello},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool smtp = row.service == kSmtpPort;
        const CListenSocket& listener = smtp ? m_smtp : m_pop3;
        const std::string& greeting = smtp ? kSmtpGreeting : kPop3Greeting;
        Peer peer(harness);
        ASSERT_TRUE(peer.Connect(row.implicit ? (smtp ? m_smtpsPort : m_pop3sPort) : (smtp ? m_smtpPort : m_pop3Port)));
        if (row.command != nullptr) {
            ASSERT_EQ(peer.NextLine(), greeting);
            ASSERT_FALSE(peer.Ask(row.command).empty());
        }
        // IsIdle could also hold before the connection is accepted, so the test first waits for
        // the service to be busy and starts the clock then.
        ASSERT_TRUE(harness.RunUntil([&] { return listener.Conversation()->IsBusy(); }));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.Send(row.sent));

        ASSERT_TRUE(IsIdle(listener)) << "the peer kept the service";
        // Five seconds leave ample room above the 300 ms limit and stay far below the idle limits,
        // so a conversation ended by the latter would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The idle limit leaves the trace Idle timeout, so this text shows which of the two limits
        // ended the conversation.
        EXPECT_TRUE(harness.window.Has({WM_CONV_TRACE, row.service, "TLS handshake failed: not completed in time"}));
        EXPECT_TRUE(harness.window.Has({WM_CONV_DISCONNECTED, row.service, ""}));
        harness.window.Clear();

        Peer next(harness);
        Connect(next, smtp ? m_smtpPort : m_pop3Port, greeting);
        next.Close();
        ASSERT_TRUE(IsIdle(listener));
    }
}

}  // namespace
