/*
 * Runs the server side of TLS between two memory BIOs, without touching a socket. Receive feeds in
 * the peer's bytes, drives the handshake and then decrypts into the caller's LineBuffer, while
 * Write encrypts. What Receive, Write or Shutdown produces waits in the write BIO, so the caller
 * has to fetch it with TakeOutput and send it. Once a failure reason is set, Receive and Write
 * refuse further work.
 */
#include "net/TlsSession.h"

#include <algorithm>
#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/TlsCertificate.h"

namespace net {

namespace {

// One TLS record's plain text at most.
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

CTlsSession::CTlsSession(SSL_CTX* ctx) : m_ssl(SSL_new(ctx))
{
    // A constructor has no result to return, so the null pointer stays and the first Receive
    // answers Failed with this reason.
    if (m_ssl == nullptr) {
        m_strFailure = TakeOpenSslError();
        return;
    }
    // The SSL object owns both buffers from here on.
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(m_ssl);
}

CTlsSession::~CTlsSession()
{
    SSL_free(m_ssl);
}

// Keeps a reason that is already set, so a more exact text wins over OpenSSL's. The reason also
// marks the session as unusable from then on.
CTlsSession::Outcome CTlsSession::Fail()
{
    if (m_strFailure.empty())
        m_strFailure = TakeOpenSslError();
    ERR_clear_error();
    return Outcome::Failed;
}

CTlsSession::Outcome CTlsSession::Receive(const char* data, std::size_t size, LineBuffer& plain)
{
    if (m_ssl == nullptr || !m_strFailure.empty())
        return Outcome::Failed;
    // SSL_get_error also looks at the thread's error queue; a stale entry from other work would
    // make a plain WANT_READ look like a failure.
    ERR_clear_error();
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        const int taken = BIO_write(SSL_get_rbio(m_ssl), data, chunk);
        if (taken <= 0)
            return Fail();
        data += taken;
        size -= static_cast<std::size_t>(taken);
    }

    Outcome outcome = Outcome::Continue;
    if (!m_bEstablished) {
        const int result = SSL_do_handshake(m_ssl);
        if (result != 1) {
            const int error = SSL_get_error(m_ssl, result);
            // The read BIO ran dry in mid-handshake, which is normal: the rest comes with a later
            // arrival.
            if (error == SSL_ERROR_WANT_READ)
                return Outcome::Continue;
            if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
                m_strFailure = "the peer ended the handshake";
            return Fail();
        }
        // Goes on to the read loop, because the arrival that ends the handshake may already carry
        // application data.
        m_bEstablished = true;
        outcome = Outcome::Established;
    }
    // SSL_read returns one record's data at most, so 40000 bytes take at least three rounds. It
    // must run until WANT_READ: no socket event would announce bytes already sitting in the BIO.
    for (;;) {
        char* room = plain.PrepareAppend(kReadChunk);
        const int got = SSL_read(m_ssl, room, static_cast<int>(kReadChunk));
        plain.Commit(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (got > 0)
            continue;
        const int error = SSL_get_error(m_ssl, got);
        if (error == SSL_ERROR_WANT_READ)
            return outcome;
        // This replaces Established if both happened in one arrival; text decrypted before the
        // close is already in `plain`.
        if (error == SSL_ERROR_ZERO_RETURN)
            return Outcome::Closed;
        return Fail();
    }
}

bool CTlsSession::Write(const char* data, std::size_t size)
{
    if (m_ssl == nullptr || !m_bEstablished || !m_strFailure.empty())
        return false;
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        const int written = SSL_write(m_ssl, data, chunk);
        // A memory BIO grows instead of blocking, so there is no case of waiting and retrying
        // here.
        if (written <= 0) {
            Fail();
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void CTlsSession::Shutdown()
{
    // OpenSSL forbids SSL_shutdown after a fatal error. The peer's own close_notify is not
    // awaited.
    if (m_ssl != nullptr && m_bEstablished && m_strFailure.empty())
        SSL_shutdown(m_ssl);
    ERR_clear_error();
}

std::string& CTlsSession::TakeOutput()
{
    m_output.clear();
    if (m_ssl == nullptr)
        return m_output;
    BIO* out = SSL_get_wbio(m_ssl);
    const std::size_t pending = BIO_ctrl_pending(out);
    if (pending > 0) {
        m_output.resize(pending);
        const int got = BIO_read(out, m_output.data(), static_cast<int>(pending));
        // Sized first for what is pending, then cut to what was actually read.
        m_output.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return m_output;
}

std::string CTlsSession::Description() const
{
    if (m_ssl == nullptr || !m_bEstablished)
        return "";
    return std::string(SSL_get_version(m_ssl)) + ", " + SSL_get_cipher_name(m_ssl);
}

}  // namespace net
