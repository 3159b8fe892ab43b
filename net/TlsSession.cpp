#include "net/TlsSession.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/TlsCertificate.h"

namespace net {

namespace {

// The plain text one TLS record holds at most.
constexpr std::size_t kRecordPlainMax = 16 * 1024;

// A write-only BIO that appends what the record layer writes to a ByteQueue: the records are
// sent from there, without the copy out of a memory BIO.
int QueueWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written)
{
    static_cast<ByteQueue*>(BIO_get_data(bio))->Append(data, size);
    *written = size;
    return 1;
}

long QueueControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// A read-only BIO over the bytes of the arrival being handled: the record layer reads them
// straight from the caller's buffer, without the copy into a memory BIO first.
int ArrivalRead(BIO* bio, char* out, std::size_t size, std::size_t* read)
{
    auto* arrival = static_cast<std::string_view*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (arrival->empty()) {
        BIO_set_retry_read(bio);
        return 0;
    }
    const std::size_t taken = std::min(size, arrival->size());
    std::memcpy(out, arrival->data(), taken);
    arrival->remove_prefix(taken);
    *read = taken;
    return 1;
}

int QueueCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* QueueMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "output queue");
        BIO_meth_set_write_ex(made, QueueWrite);
        BIO_meth_set_ctrl(made, QueueControl);
        BIO_meth_set_create(made, QueueCreate);
        return made;
    }();
    return method;
}

const BIO_METHOD* ArrivalMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "arrival");
        BIO_meth_set_read_ex(made, ArrivalRead);
        BIO_meth_set_ctrl(made, QueueControl);
        BIO_meth_set_create(made, QueueCreate);
        return made;
    }();
    return method;
}

}  // namespace

CTlsSession::CTlsSession(SSL_CTX* ctx) : m_ssl(SSL_new(ctx))
{
    if (m_ssl == nullptr) {
        m_strFailure = TakeOpenSslError();
        return;
    }
    // The SSL object owns both BIOs from here on.
    BIO* input = BIO_new(ArrivalMethod());
    if (input != nullptr)
        BIO_set_data(input, &m_arrival);
    BIO* output = BIO_new(QueueMethod());
    if (output != nullptr)
        BIO_set_data(output, &m_output);
    SSL_set_bio(m_ssl, input, output);
    SSL_set_accept_state(m_ssl);
}

CTlsSession::~CTlsSession()
{
    SSL_free(m_ssl);
}

platform::Failure CTlsSession::Fail()
{
    if (m_strFailure.empty())
        m_strFailure = TakeOpenSslError();
    ERR_clear_error();
    return platform::Failure{m_strFailure};
}

platform::Result<CTlsSession::Outcome> CTlsSession::Receive(const char* data, std::size_t size, LineBuffer& plain)
{
    if (m_ssl == nullptr || !m_strFailure.empty())
        return Fail();
    ERR_clear_error();
    // Read by the record layer during this call only; a partial record stays in its buffer.
    m_arrival = std::string_view(data, size);
    platform::Result<Outcome> outcome = Decrypt(plain);
    m_arrival = {};
    return outcome;
}

platform::Result<CTlsSession::Outcome> CTlsSession::Decrypt(LineBuffer& plain)
{
    Outcome outcome = Outcome::Continue;
    if (!m_bEstablished) {
        const int result = SSL_do_handshake(m_ssl);
        if (result != 1) {
            const int error = SSL_get_error(m_ssl, result);
            if (error == SSL_ERROR_WANT_READ)
                return Outcome::Continue;
            if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
                m_strFailure = "the peer ended the handshake";
            return Fail();
        }
        m_bEstablished = true;
        outcome = Outcome::Established;
    }
    // The plain text of an arrival is never longer than its records and the one record an
    // earlier arrival began: room for all of it is made at once and the records are decrypted
    // straight into it, rather than one record's room after the other, each of which may move
    // or grow the line buffer.
    std::size_t want = m_arrival.size() + kRecordPlainMax;
    for (;;) {
        char* room = plain.PrepareAppend(want);
        std::size_t filled = 0;
        int result = 1;
        while (result == 1 && filled < want) {
            std::size_t got = 0;
            result = SSL_read_ex(m_ssl, room + filled, want - filled, &got);
            filled += got;
        }
        plain.Commit(filled);
        if (result == 1) {  // the room is full; there may be more
            want = kRecordPlainMax;
            continue;
        }
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ)
            return outcome;
        if (error == SSL_ERROR_ZERO_RETURN)
            return Outcome::Closed;
        return Fail();
    }
}

platform::Result<void> CTlsSession::Write(const char* data, std::size_t size)
{
    if (m_ssl == nullptr || !m_strFailure.empty())
        return Fail();
    if (!m_bEstablished)
        return platform::Failure{"the handshake has not completed"};
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        const int written = SSL_write(m_ssl, data, chunk);
        if (written <= 0)
            return Fail();
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

void CTlsSession::Shutdown()
{
    // OpenSSL forbids SSL_shutdown after a fatal error. The peer's own close_notify is not
    // awaited.
    if (m_ssl != nullptr && m_bEstablished && m_strFailure.empty())
        SSL_shutdown(m_ssl);
    ERR_clear_error();
}

std::string CTlsSession::Description() const
{
    if (m_ssl == nullptr || !m_bEstablished)
        return "";
    return std::string(SSL_get_version(m_ssl)) + ", " + SSL_get_cipher_name(m_ssl);
}

}  // namespace net
