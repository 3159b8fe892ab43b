// The server side's TLS settings, shared by every session of both services: the certificate and
// key, TLS 1.2 and 1.3 only, no compression, no renegotiation, only AEAD ciphers in TLS 1.2.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/TlsSettings.h"
#include "platform/Failure.h"

using SSL_CTX = struct ssl_ctx_st;

namespace net {

class CTlsContext {
public:
    // Fails when the files cannot be read, the key needs a passphrase or is not the
    // certificate's.
    static platform::Result<std::unique_ptr<CTlsContext>> Load(const std::string& certificateFile,
                                                               const std::string& keyFile);
    ~CTlsContext();
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    SSL_CTX* Get() const { return m_ctx; }

    // The fingerprint of the certificate in use.
    const std::string& Fingerprint() const { return m_strFingerprint; }
    // What the user should hear about the files in use (an expired certificate, a key that
    // others can read), one sentence each.
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    explicit CTlsContext(SSL_CTX* ctx) : m_ctx(ctx) {}
    SSL_CTX* m_ctx;
    std::string m_strFingerprint;
    std::vector<std::string> m_warnings;
};

// The context for these settings: the made certificate first when none is named and it is not
// there yet.
platform::Result<std::unique_ptr<CTlsContext>> PrepareTlsContext(const TlsSettings& settings);

}  // namespace net
