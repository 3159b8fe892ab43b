/*
 * Turns the TLS settings into a ready server context. PrepareTlsContext first has the pair made if
 * the settings name no files, then Load reads certificate and key and records the fingerprint. Any
 * failure gives null with `error` filled in, so a returned context is complete.
 */
#include "net/TlsContext.h"

#include <openssl/ssl.h>

#include "net/TlsCertificate.h"

namespace net {

std::unique_ptr<CTlsContext> CTlsContext::Load(const std::string& certificateFile, const std::string& keyFile,
                                               std::string& error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        error = "cannot set up TLS: " + TakeOpenSslError();
        return nullptr;
    }
    // From here the object owns `ctx`, and each early return frees it through the destructor.
    std::unique_ptr<CTlsContext> context(new CTlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // The certificate must be loaded before the key: OpenSSL then checks the key against it and
    // refuses one that does not match.
    if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
        error = "cannot use the certificate " + certificateFile + ": " + TakeOpenSslError();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot use the key " + keyFile + ": " + TakeOpenSslError();
        return nullptr;
    }
    const auto fingerprint = CertificateFingerprint(certificateFile, error);
    if (!fingerprint)
        return nullptr;
    context->m_strFingerprint = *fingerprint;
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
