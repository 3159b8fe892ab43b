// One TLS connection's record layer over memory buffers, so that the conversation keeps reading
// and sending on its own socket: bytes from the peer are handed in and come out as plain text,
// plain text handed in comes out as the bytes to send, written by the record layer straight into
// the session's output queue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/ByteQueue.h"
#include "net/LineBuffer.h"
#include "platform/Failure.h"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace net {

class CTlsSession {
public:
    explicit CTlsSession(SSL_CTX* ctx);  // the server side of a handshake still to come
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    enum class Outcome {
        Continue,     // more bytes are needed (or were decrypted)
        Established,  // the handshake has just completed with this arrival
        Closed,       // the peer ended TLS with close_notify
    };
    // Takes bytes received from the peer; the plain text they complete is appended to `plain`.
    // Bytes to send back (handshake, alerts, tickets) are left in Output(). Fails on a handshake
    // or record failure, with OpenSSL's reason; once failed, the session stays so.
    platform::Result<Outcome> Receive(const char* data, std::size_t size, LineBuffer& plain);

    // Encrypts plain text; fails when the session cannot send any more, and says why.
    platform::Result<void> Write(const char* data, std::size_t size);
    // Makes the close_notify alert.
    void Shutdown();
    // The bytes waiting to be sent to the peer; the sender consumes what it sent.
    ByteQueue& Output() { return m_output; }

    bool IsEstablished() const { return m_bEstablished; }
    // "TLSv1.3, TLS_AES_256_GCM_SHA384" once established.
    std::string Description() const;

private:
    // Takes OpenSSL's reason, unless one was set already, and keeps it as the session's failure.
    platform::Failure Fail();
    // The handshake, then the plain text of the records the arrival completes.
    platform::Result<Outcome> Decrypt(LineBuffer& plain);

    SSL* m_ssl;
    bool m_bEstablished = false;
    std::string m_strFailure;  // why the session failed; empty while it has not
    ByteQueue m_output;
    std::string_view m_arrival;  // the bytes being handed in, while Receive runs
};

}  // namespace net
