// TLS sessions driven through their memory buffers by a client of the library's own, without
// sockets, and the context they share.
#include <gtest/gtest.h>

#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>

#include "net/TlsCertificate.h"
#include "net/TlsContext.h"
#include "net/TlsSession.h"
#include "support/ReasonOf.h"
#include "support/TempDir.h"

namespace {

// A Receive's outcome as one text to compare: its name, or "failed: " and the reason.
std::string Said(const platform::Result<net::CTlsSession::Outcome>& outcome)
{
    if (!outcome)
        return "failed: " + outcome.Error().reason;
    switch (*outcome) {
    case net::CTlsSession::Outcome::Continue:
        return "continue";
    case net::CTlsSession::Outcome::Established:
        return "established";
    case net::CTlsSession::Outcome::Closed:
        return "closed";
    }
    // Reached only by a value that no case above names.
    return "?";
}

// A client of the library's own on the other side of a session, bytes moved by hand.
class SessionPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The certificate and key are made anew for each test, and the client later trusts this
        // very certificate.
        ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(m_files, "desk")), "");
        platform::Result<std::unique_ptr<net::CTlsContext>> context = net::CTlsContext::Load(m_files.certificate, m_files.key);
        ASSERT_TRUE(context) << context.Error().reason;
        m_context = *std::move(context);
        m_server = std::make_unique<net::CTlsSession>(m_context->Get());
    }
    void TearDown() override
    {
        // Both functions accept null, so tests that never call MakeClient pass through here too.
        // SSL_free also releases the two memory BIOs.
        SSL_free(m_client);
        SSL_CTX_free(m_clientCtx);
    }

    // A client that accepts only `version`; it trusts the made certificate.
    void MakeClient(int minVersion, int maxVersion)
    {
        // Equal bounds pin one version, and different bounds leave the choice to the handshake.
        // The pointers are overwritten without freeing, so a test that calls this twice must free
        // the earlier client first.
        m_clientCtx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_clientCtx, minVersion);
        SSL_CTX_set_max_proto_version(m_clientCtx, maxVersion);
        SSL_CTX_set_security_level(m_clientCtx, 0);  // lets the client offer TLS 1.0 at all
        // The certificate is self-signed, so it serves as its own trust anchor.
        SSL_CTX_load_verify_locations(m_clientCtx, m_files.certificate.c_str(), nullptr);
        SSL_CTX_set_verify(m_clientCtx, SSL_VERIFY_PEER, nullptr);
        m_client = SSL_new(m_clientCtx);
        // The first BIO is what the client reads from, the second what it writes to. The SSL
        // object takes ownership of both.
        SSL_set_bio(m_client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(m_client);
        SSL_set_tlsext_host_name(m_client, "localhost");
        // The line above only sends the name to the server; this one makes verification compare it
        // with the names in the certificate.
        SSL_set1_host(m_client, "localhost");
    }

    // Moves the client's output to the server, the server's back; the server's last outcome.
    std::string Exchange()
    {
        std::string wire(BIO_ctrl_pending(SSL_get_wbio(m_client)), '\0');
        BIO_read(SSL_get_wbio(m_client), wire.data(), static_cast<int>(wire.size()));
        const std::string outcome = Said(m_server->Receive(wire.data(), wire.size(), m_plain));
        // The server's output is passed on whatever the outcome was, so an alert from a session
        // that has just failed still reaches the client.
        ToClient();
        return outcome;
    }
    void ToClient()
    {
        net::ByteQueue& back = m_server->Output();
        if (!back.IsEmpty())
            BIO_write(SSL_get_rbio(m_client), back.Front().data(), static_cast<int>(back.Size()));
        // Everything was handed over above, so the queue is emptied; otherwise the next call would
        // send the same bytes again.
        back.Consume(back.Size());
    }

    // Runs the handshake to its end; the outcome of the arrival that finished it, or the failure.
    std::string Handshake()
    {
        // The bound turns a handshake that makes no progress into a "continue" result, which the
        // caller's comparison rejects, instead of an endless loop.
        for (int round = 0; round < 10; ++round) {
            const int done = SSL_do_handshake(m_client);
            const std::string outcome = Exchange();
            // Both sides must be done because they finish at different times. In TLS 1.3 the
            // client completes before the server has seen its last message; in a full TLS 1.2
            // handshake the server completes first, and the client still has a flight to read.
            if (outcome != "continue" || (done == 1 && m_server->IsEstablished()))
                return outcome;
        }
        return "continue";
    }

    // One SSL_read gives at most one record's data, up to 16,384 bytes, so longer text takes
    // several calls. The result is empty when nothing can be read.
    std::string ClientReads()
    {
        std::string text(1 << 16, '\0');
        const int got = SSL_read(m_client, text.data(), static_cast<int>(text.size()));
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    }

    // Drains the complete lines received so far and joins them with "|", which makes the line
    // borders visible in a comparison. Each line is copied before ConsumeLine drops it.
    std::string Plain()
    {
        std::string lines;
        while (auto line = m_plain.PeekLine()) {
            lines += std::string(*line) + "|";
            m_plain.ConsumeLine();
        }
        return lines;
    }

    // Must stay ahead of m_files, whose paths are built from it, since members are initialised in
    // the order of declaration.
    testsupport::TempDir m_dir;
    net::CertificateFiles m_files{(m_dir.Path() / "s.crt").string(), (m_dir.Path() / "s.key").string()};
    std::unique_ptr<net::CTlsContext> m_context;
    std::unique_ptr<net::CTlsSession> m_server;
    SSL_CTX* m_clientCtx = nullptr;
    SSL* m_client = nullptr;
    net::LineBuffer m_plain;
};

TEST_F(SessionPair, CarriesTextBothWaysAndEndsWithCloseNotify)
{
    MakeClient(TLS1_2_VERSION, TLS1_3_VERSION);
    ASSERT_EQ(Handshake(), "established");
    EXPECT_EQ(SSL_get_verify_result(m_client), X509_V_OK);
    EXPECT_NE(m_server->Description().find("TLSv1.3, TLS_"), std::string::npos) << m_server->Description();

    // Larger than one record both ways.
    const std::string big(100'000, 'x');
    const std::string request = "USER one\r\nPASS two\r\n" + big + "\r\n";
    // The text is 10 + 10 + 100,000 + 2 = 100,022 bytes, which takes seven records of at most
    // 16,384 bytes. The memory BIO grows as needed, so one call accepts it all.
    ASSERT_EQ(SSL_write(m_client, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    EXPECT_EQ(Exchange(), "continue");
    EXPECT_EQ(Plain(), "USER one|PASS two|" + big + "|");

    ASSERT_TRUE(m_server->Write(big.data(), big.size()));
    ToClient();
    std::string received;
    // Collects record by record and stops at an empty read, so lost bytes fail the comparison
    // below instead of looping forever.
    for (std::string piece; received.size() < big.size() && !(piece = ClientReads()).empty();)
        received += piece;
    EXPECT_EQ(received, big);

    // This only writes the client's close_notify alert; the exchange below carries it to the
    // server.
    SSL_shutdown(m_client);
    EXPECT_EQ(Exchange(), "closed");
}

TEST_F(SessionPair, RefusesTlsBelowOnePointTwo)
{
    for (const int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        // A failed session keeps its failure, so each version gets a new one from the shared
        // context. The client of the previous pass is freed before MakeClient overwrites it; on
        // the first pass both pointers are null.
        m_server = std::make_unique<net::CTlsSession>(m_context->Get());
        SSL_free(m_client);
        SSL_CTX_free(m_clientCtx);
        MakeClient(version, version);
        const std::string failed = Handshake();
        EXPECT_TRUE(failed.starts_with("failed: ")) << version << ": " << failed;
        EXPECT_NE(failed.find("unsupported protocol"), std::string::npos) << failed;
        // A failed session refuses to send, for the reason it failed.
        EXPECT_EQ("failed: " + testsupport::ReasonOf(m_server->Write("x", 1)), failed);
    }
}

TEST_F(SessionPair, PlainTextIsAFailedHandshakeWithItsReason)
{
    // A TLS record starts with a type byte and two version bytes. Here "H" and "L" stand where the
    // version belongs, hence the reason expected below.
    const std::string text = "EHLO there\r\n";
    EXPECT_EQ(Said(m_server->Receive(text.data(), text.size(), m_plain)), "failed: wrong version number");
    EXPECT_TRUE(m_plain.IsEmpty());
}

TEST_F(SessionPair, ARenegotiationIsAnsweredWithAnAlert)
{
    // Pinned to TLS 1.2, because TLS 1.3 has no renegotiation.
    MakeClient(TLS1_2_VERSION, TLS1_2_VERSION);
    ASSERT_EQ(Handshake(), "established");
    ASSERT_EQ(SSL_do_handshake(m_client), 1);  // takes the server's last flight
    // This only marks the client as wanting a new handshake; the next SSL_do_handshake produces
    // the message.
    ASSERT_EQ(SSL_renegotiate(m_client), 1);
    int done = 0;
    // Goes on while the client merely waits for an answer, for at most five rounds. The server
    // must keep saying "continue": turning the request down does not end its session.
    for (int round = 0; round < 5 && (done = SSL_do_handshake(m_client)) != 1 && SSL_get_error(m_client, done) == SSL_ERROR_WANT_READ; ++round)
        EXPECT_EQ(Exchange(), "continue");
    EXPECT_NE(done, 1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_NO_RENEGOTIATION);
    // OpenSSL's error queue belongs to the thread, so an entry left here could show up in a later
    // test.
    ERR_clear_error();
}

TEST_F(SessionPair, TlsOnePointTwoOffersOnlyAuthenticatedEncryption)
{
    SSL* probe = SSL_new(m_context->Get());
    ASSERT_NE(probe, nullptr);
    // The list is taken from the context's settings and belongs to the probe, so it is not freed
    // here and the probe must outlive the loop.
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(probe);
    ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        EXPECT_EQ(SSL_CIPHER_is_aead(cipher), 1) << SSL_CIPHER_get_name(cipher);
    }
    SSL_free(probe);

    // A client that offers CBC suites only finds none in common.
    MakeClient(TLS1_2_VERSION, TLS1_2_VERSION);
    ASSERT_EQ(SSL_set_cipher_list(m_client, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA"), 1);
    EXPECT_EQ(Handshake(), "failed: no shared cipher");
}

TEST(TlsContext, RefusesAKeyOfAnotherCertificateAndMissingFiles)
{
    testsupport::TempDir dir;
    const net::CertificateFiles files{(dir.Path() / "s.crt").string(), (dir.Path() / "s.key").string()};
    const net::CertificateFiles other{(dir.Path() / "other.crt").string(), (dir.Path() / "other.key").string()};
    // Both certificates are made for the same name, so only the keys can tell the two pairs apart.
    ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(files, "desk")), "");
    ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(other, "desk")), "");
    const std::string otherKey = testsupport::ReasonOf(net::CTlsContext::Load(files.certificate, other.key));
    EXPECT_NE(otherKey.find("other.key"), std::string::npos) << otherKey;
    const std::string missing = testsupport::ReasonOf(net::CTlsContext::Load((dir.Path() / "missing.crt").string(), files.key));
    EXPECT_NE(missing.find("missing.crt"), std::string::npos) << missing;
}

}  // namespace
