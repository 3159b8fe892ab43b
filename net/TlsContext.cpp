/*
 * Builds the one OpenSSL server context from PEM files. PrepareTlsContext() first makes the pair
 * where the settings call for it, then Load() reads and checks the files, sets the protocol limits
 * and installs certificate, chain and key. The first failing step ends the load with its reason,
 * so a caller gets a complete context or none.
 */
#include "net/TlsContext.h"

#include <openssl/ssl.h>

#include "net/TlsCertificate.h"
#include "net/TlsCredentials.h"

namespace net {

namespace {

// TLS 1.2 with authenticated encryption and forward secrecy only; TLS 1.3 has nothing else.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20";

}  // namespace

platform::Result<std::unique_ptr<CTlsContext>> CTlsContext::Load(const std::string& certificateFile,
                                                                 const std::string& keyFile)
{
    platform::Result<TlsCredentials> credentials = ReadTlsCredentials(certificateFile, keyFile);
    if (!credentials)
        return credentials.Error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return platform::Failure{"cannot set up TLS: " + TakeOpenSslError()};
    // Owns ctx from here on, so every early return below frees it through the destructor.
    std::unique_ptr<CTlsContext> context(new CTlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // This list does not govern the TLS 1.3 suites. The DHE entries need parameters, which the
    // automatic setting supplies.
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 || SSL_CTX_set_dh_auto(ctx, 1) != 1)
        return platform::Failure{"cannot set up TLS: " + TakeOpenSslError()};
    if (SSL_CTX_use_certificate(ctx, credentials->certificate.get()) != 1)
        return platform::Failure{"cannot use the certificate " + certificateFile + ": " + TakeOpenSslError()};
    // The add0 call takes the pointer without raising its reference count. Releasing only after
    // success leaves a refused link to its CertPtr, so each is freed exactly once.
    for (CertPtr& link : credentials->chain) {
        if (SSL_CTX_add0_chain_cert(ctx, link.get()) != 1)
            return platform::Failure{"cannot use the chain of the certificate " + certificateFile + ": " + TakeOpenSslError()};
        link.release();  // the context owns it now
    }
    if (SSL_CTX_use_PrivateKey(ctx, credentials->key.get()) != 1)
        return platform::Failure{"cannot use the key " + keyFile + ": " + TakeOpenSslError()};
    context->m_strFingerprint = CertificateFingerprint(credentials->certificate.get());
    context->m_warnings = std::move(credentials->warnings);
    return context;
}

platform::Result<std::unique_ptr<CTlsContext>> PrepareTlsContext(const TlsSettings& settings)
{
    if (settings.madeCertificate) {
        if (platform::Result<void> made = EnsureCertificate(settings.files, LocalHostName()); !made)
            return made.Error();
    }
    return CTlsContext::Load(settings.files.certificate, settings.files.key);
}

CTlsContext::~CTlsContext()
{
    SSL_CTX_free(m_ctx);
}

}  // namespace net
