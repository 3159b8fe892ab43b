#include "net/TlsContext.h"

#include <openssl/ssl.h>

#include "net/TlsCertificate.h"
#include "net/TlsCredentials.h"

namespace net {

namespace {

// TLS 1.2 with authenticated encryption and forward secrecy only; TLS 1.3 has nothing else.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20";

}  // namespace

std::unique_ptr<CTlsContext> CTlsContext::Load(const std::string& certificateFile, const std::string& keyFile,
                                               std::string& error)
{
    platform::Result<TlsCredentials> credentials = ReadTlsCredentials(certificateFile, keyFile);
    if (!credentials) {
        error = credentials.Error().reason;
        return nullptr;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        error = "cannot set up TLS: " + TakeOpenSslError();
        return nullptr;
    }
    std::unique_ptr<CTlsContext> context(new CTlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 || SSL_CTX_set_dh_auto(ctx, 1) != 1) {
        error = "cannot set up TLS: " + TakeOpenSslError();
        return nullptr;
    }
    if (SSL_CTX_use_certificate(ctx, credentials->certificate.get()) != 1) {
        error = "cannot use the certificate " + certificateFile + ": " + TakeOpenSslError();
        return nullptr;
    }
    for (CertPtr& link : credentials->chain) {
        if (SSL_CTX_add0_chain_cert(ctx, link.get()) != 1) {
            error = "cannot use the chain of the certificate " + certificateFile + ": " + TakeOpenSslError();
            return nullptr;
        }
        link.release();  // the context owns it now
    }
    if (SSL_CTX_use_PrivateKey(ctx, credentials->key.get()) != 1) {
        error = "cannot use the key " + keyFile + ": " + TakeOpenSslError();
        return nullptr;
    }
    context->m_strFingerprint = CertificateFingerprint(credentials->certificate.get());
    context->m_warnings = std::move(credentials->warnings);
    return context;
}

std::unique_ptr<CTlsContext> PrepareTlsContext(const TlsSettings& settings, std::string& error)
{
    if (settings.madeCertificate) {
        if (auto failure = EnsureCertificate(settings.files, LocalHostName())) {
            error = *failure;
            return nullptr;
        }
    }
    return CTlsContext::Load(settings.files.certificate, settings.files.key, error);
}

CTlsContext::~CTlsContext()
{
    SSL_CTX_free(m_ctx);
}

}  // namespace net
