#include "net/TlsCertificate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/OpenSslPtr.h"
#include "platform/DirectoryLock.h"
#include "platform/PrivateFile.h"

namespace net {

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;

// 10 * 365 + 2 = 3652; a span with three leap days ends one day before the tenth anniversary.
constexpr long kValidDays = 3652;  // ten years, leap days included

// A host name of DNS labels: each of 1 to 63 letters, digits and hyphens, a hyphen neither first
// nor last, joined by single dots. Anything else would make clients refuse the whole certificate
// or never match it.
bool IsDnsName(const std::string& name)
{
    if (name.empty() || name == "localhost" || name.size() > 253)
        return false;
    std::size_t labelStart = 0;
    for (;;) {
        const std::size_t dot = name.find('.', labelStart);
        const std::size_t labelEnd = dot == std::string::npos ? name.size() : dot;
        const std::size_t length = labelEnd - labelStart;
        if (length == 0 || length > 63 || name[labelStart] == '-' || name[labelEnd - 1] == '-')
            return false;
        for (std::size_t i = labelStart; i < labelEnd; ++i) {
            const char c = name[i];
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!allowed)
                return false;
        }
        if (dot == std::string::npos)
            return true;
        labelStart = dot + 1;
    }
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:FALSE". The certificate
// serves as both issuer and subject because it signs itself. The "hash" key identifier is computed
// from the subject's public key, so the key must be set before this is called for it.
bool AddExtension(X509* cert, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so `extension` still frees its own object; -1 appends at the
    // end.
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// A positive random serial number of 159 bits, as RFC 5280 allows at most 20 octets.
bool SetRandomSerial(X509* cert)
{
    const BignumPtr serial(BN_new());
    // With 159 bits the top bit of the twentieth octet stays clear; a 160-bit number could need an
    // extra zero octet to stay positive, making 21. The result is written into the serial number
    // object the certificate already owns.
    return serial && BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

CertPtr BuildCertificate(EVP_PKEY* key, const std::string& hostName)
{
    CertPtr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !SetRandomSerial(cert.get()))
        return nullptr;
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) == nullptr)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The subject's name holds at most 64 characters; the host is named in full among the
    // alternative names, which are what clients check.
    constexpr std::size_t kMaxCommonName = 64;
    const std::string commonName = IsDnsName(hostName) && hostName.size() <= kMaxCommonName ? hostName : "localhost";
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Mailnook"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;

    std::string altNames = "DNS:localhost";
    if (IsDnsName(hostName))
        altNames += ",DNS:" + hostName;
    altNames += ",IP:127.0.0.1,IP:::1";
    // An end-entity certificate: some clients refuse a server certificate that claims to be a CA,
    // even a trusted one.
    if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(cert.get(), NID_subject_alt_name, altNames) ||
        !AddExtension(cert.get(), NID_subject_key_identifier, "hash"))
        return nullptr;
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

// Copies the text out, since the buffer belongs to the BIO and goes away with it.
std::optional<std::string> MemoryText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size < 0)
        return std::nullopt;
    return std::string(data, static_cast<std::size_t>(size));
}

// Any stat failure counts as absent, including a directory that cannot be searched. Links are
// followed, so a dangling link is absent as well.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Takes the newest entry and drops the older ones, so that a later failure is not explained by a
// leftover from this one.
std::string TakeOpenSslError()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr)
        return reason;
    // OpenSSL has no reason text for some codes; the generic form with the number in it is given
    // then.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string LocalHostName()
{
    // The buffer starts zeroed and its last byte is withheld from gethostname, so even a cut-off
    // name stays terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

namespace {

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the pair and puts both files in place, each written beside its name first: the caller
// holds the directory's lock, which every maker takes, so the renames are seen together.
platform::Result<void> MakePair(const CertificateFiles& files, const std::string& hostName)
{
    const KeyPtr key(EVP_EC_gen("P-256"));
    const CertPtr cert = key ? BuildCertificate(key.get(), hostName) : nullptr;
    if (!cert)
        return platform::Failure{"cannot make a certificate: " + TakeOpenSslError()};

    const BioPtr keyText(BIO_new(BIO_s_mem()));
    const BioPtr certText(BIO_new(BIO_s_mem()));
    if (!keyText || !certText ||
        PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certText.get(), cert.get()) != 1)
        return platform::Failure{"cannot encode the certificate: " + TakeOpenSslError()};
    const auto keyPem = MemoryText(keyText.get());
    const auto certPem = MemoryText(certText.get());
    if (!keyPem || !certPem)
        return platform::Failure{"cannot encode the certificate"};
    // The certificate is public, so that other users of the machine can import it into their
    // mail clients; the key is for the owner only.
    const platform::Result<std::string> newKey = platform::WriteFileBeside(files.key, *keyPem, 0600);
    if (!newKey)
        return newKey.Error();
    const platform::Result<std::string> newCert = platform::WriteFileBeside(files.certificate, *certPem, 0644);
    if (!newCert) {
        ::unlink(newKey->c_str());
        return newCert.Error();
    }
    // The key first: a certificate without its key would be taken for a whole pair.
    if (platform::Result<void> renamed = platform::RenameOver(*newKey, files.key); !renamed) {
        ::unlink(newCert->c_str());
        return renamed.Error();
    }
    if (platform::Result<void> renamed = platform::RenameOver(*newCert, files.certificate); !renamed)
        return renamed.Error();
    return platform::SyncDirectoryOf(files.certificate);
}

}  // namespace

platform::Result<void> MakeSelfSignedCertificate(const CertificateFiles& files, const std::string& hostName)
{
    const platform::Result<platform::UniqueFd> lock = platform::LockDirectory(DirectoryOf(files.certificate));
    if (!lock)
        return lock.Error();
    return MakePair(files, hostName);
}

platform::Result<void> EnsureCertificate(const CertificateFiles& files, const std::string& hostName)
{
    // Another maker (the program's start, the password tool) may be at it now: it is waited for,
    // and what it made is kept.
    const platform::Result<platform::UniqueFd> lock = platform::LockDirectory(DirectoryOf(files.certificate));
    if (!lock)
        return lock.Error();
    if (Exists(files.certificate) && Exists(files.key))
        return {};
    return MakePair(files, hostName);
}

platform::Result<std::string> CertificateFingerprint(const std::string& path)
{
    const BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        platform::Failure failure{"cannot read " + path + ": " + std::strerror(errno)};
        ERR_clear_error();
        return failure;
    }
    const CertPtr cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return platform::Failure{path + " holds no certificate: " + TakeOpenSslError()};
    return CertificateFingerprint(cert.get());
}

std::string CertificateFingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return "unknown (" + TakeOpenSslError() + ")";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace net
