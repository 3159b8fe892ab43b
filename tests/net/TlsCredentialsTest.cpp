// The certificate and key files a user names: each fault told in words, a passphrase never asked
// for, and the warnings that leave TLS on.
#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "net/OpenSslPtr.h"
#include "net/TlsContext.h"
#include "net/TlsCredentials.h"
#include "support/ReasonOf.h"
#include "support/TempDir.h"

namespace {

// Runs one of OpenSSL's PEM writers against a memory BIO and returns the text it produced. The
// object travels as void* because the callers pass lambdas without captures, which convert to this
// plain function pointer and cast back to the type they need.
std::string Pem(int (*write)(BIO*, void*), void* object)
{
    const net::BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(write(bio.get(), object), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
    // freed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string KeyPem(EVP_PKEY* key)
{
    // The null cipher writes the key in the clear, so these files need no passphrase.
    return Pem([](BIO* bio, void* k) { return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr); }, key);
}

// A self-signed certificate for `key`, valid from `fromDays` to `toDays` days from now.
std::string CertificatePem(EVP_PKEY* key, long fromDays, long toDays)
{
    const net::CertPtr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The offset is given in days plus seconds, and a null time counts it from now. Negative days
    // lie in the past: -30 and -1 give a certificate that ran out yesterday.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(fromDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(toDays), 0, nullptr);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer is the subject itself, and the signature below comes from the certificate's own
    // key, which together make it self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    // Signing comes last because the signature covers the fields set above; a later change would
    // make it invalid.
    X509_sign(cert.get(), key, EVP_sha256());
    return Pem([](BIO* bio, void* c) { return PEM_write_bio_X509(bio, static_cast<X509*>(c)); }, cert.get());
}

// Gives each test its own directory and freshly made keys. Tests build certificates and keys as
// PEM text, put them on disk with Write and hand the paths to CTlsContext::Load.
class TlsFiles : public ::testing::Test {
protected:
    // Returns the full path of the file. The mode is set by chmod because the umask does not
    // narrow that, so 0644 really is 0644. The default of 0600 keeps tests that are not about
    // permissions free of the warning on readable keys.
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        const std::string path = m_dir.WriteFile(name, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string Path(const std::string& name) const { return (m_dir.Path() / name).string(); }

    testsupport::TempDir m_dir;
    const net::KeyPtr m_ecKey{EVP_EC_gen("P-256")};
    // Of the same type and curve as m_ecKey, so a mismatch between the two can only show in the
    // key values. m_rsaKey differs already in its type.
    const net::KeyPtr m_otherEcKey{EVP_EC_gen("P-256")};
    const net::KeyPtr m_rsaKey{EVP_RSA_gen(2048)};
};

TEST_F(TlsFiles, EachFaultIsToldInWords)
{
    const std::string cert = Write("ec.crt", CertificatePem(m_ecKey.get(), 0, 30));
    const std::string key = Write("ec.key", KeyPem(m_ecKey.get()));
    const std::string rsaCert = Write("rsa.crt", CertificatePem(m_rsaKey.get(), 0, 30));
    const std::string otherKey = Write("other.key", KeyPem(m_otherEcKey.get()));
    // With no callback and no explicit key bytes, OpenSSL takes the last argument as a
    // null-terminated passphrase.
    const std::string pkcs8Protected = Write("pkcs8.key", Pem([](BIO* bio, void* k) {
        return PEM_write_bio_PKCS8PrivateKey(bio, static_cast<EVP_PKEY*>(k), EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>("pass phrase"));
    }, m_ecKey.get()));
    // The older format notes its encryption in header lines inside the PEM block, while PKCS#8
    // uses a PEM label of its own. Load has to recognise both.
    const std::string oldStyleProtected = Write("old.key", Pem([](BIO* bio, void* k) {
        return PEM_write_bio_PrivateKey_traditional(bio, static_cast<EVP_PKEY*>(k), EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>("pass phrase"));
    }, m_ecKey.get()));
    std::filesystem::create_directory(Path("directory.crt"));

    struct Row {
        const char* name;
        std::string certificate, key;
        std::string reason;  // exactly
    };
    // Each row has a single fault and an otherwise usable partner file, so the reason can come
    // from that fault alone. The reasons spell out full paths, which is why they are put together
    // at run time.
    const Row rows[] = {
        {"missing certificate", Path("missing.crt"), key, "cannot use the certificate " + Path("missing.crt") + ": No such file or directory"},
        {"certificate is a directory", Path("directory.crt"), key, "cannot use the certificate " + Path("directory.crt") + ": Is a directory"},
        {"no certificate in the file", key, key, "cannot use the certificate " + key + ": it holds no PEM certificate"},
        {"missing key", cert, Path("missing.key"), "cannot use the key " + Path("missing.key") + ": No such file or directory"},
        {"no key in the certificate's file", cert, cert, "cannot use the key " + cert + ": it holds no PEM private key"},
        {"key of another type", rsaCert, key, "the key does not belong to the certificate (key " + key + ", certificate " + rsaCert + ")"},
        {"key of another certificate", cert, otherKey, "the key does not belong to the certificate (key " + otherKey + ", certificate " + cert + ")"},
        {"PKCS#8 key with a passphrase", cert, pkcs8Protected, "the key is protected by a passphrase (" + pkcs8Protected + ")"},
        {"traditional key with a passphrase", cert, oldStyleProtected, "the key is protected by a passphrase (" + oldStyleProtected + ")"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(testsupport::ReasonOf(net::CTlsContext::Load(row.certificate, row.key)), row.reason) << row.name;
    }
}

TEST_F(TlsFiles, AnUnreadableKeyIsToldInWords)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string cert = Write("ec.crt", CertificatePem(m_ecKey.get(), 0, 30));
    // Write applies mode 0 after the text is in place, so the file exists and has content but its
    // owner cannot open it.
    const std::string key = Write("ec.key", KeyPem(m_ecKey.get()), 0);
    EXPECT_EQ(testsupport::ReasonOf(net::CTlsContext::Load(cert, key)), "cannot use the key " + key + ": Permission denied");
}

TEST_F(TlsFiles, WarningsLeaveTlsOn)
{
    const std::string key = Write("ec.key", KeyPem(m_ecKey.get()));
    struct Row {
        const char* name;
        std::string certificate, key;
        std::string warning;  // the start of the one warning, or empty for none
    };
    // A row holds at most one thing to warn about. The permission rows use a certificate that
    // began a day ago and has 30 days left, and the date rows use the private ec.key. Modes 0644
    // and 0640 lead to the same words, since access by the group alone is already too much.
    const Row rows[] = {
        {"valid, private key", Write("ok.crt", CertificatePem(m_ecKey.get(), -1, 30)), key, ""},
        {"key and certificate in one private file", Write("both.pem", KeyPem(m_ecKey.get()) + CertificatePem(m_ecKey.get(), -1, 30)), Path("both.pem"), ""},
        {"expired", Write("old.crt", CertificatePem(m_ecKey.get(), -30, -1)), key, "the certificate " + Path("old.crt") + " expired on "},
        {"not yet valid", Write("new.crt", CertificatePem(m_ecKey.get(), 2, 30)), key, "the certificate " + Path("new.crt") + " is not valid before "},
        {"key that others can read", Write("ok2.crt", CertificatePem(m_ecKey.get(), -1, 30)), Write("open.key", KeyPem(m_ecKey.get()), 0644),
         "the key " + Path("open.key") + " can be read by other users of this machine"},
        {"key that the group can read", Write("ok3.crt", CertificatePem(m_ecKey.get(), -1, 30)), Write("group.key", KeyPem(m_ecKey.get()), 0640),
         "the key " + Path("group.key") + " can be read by other users of this machine"},
    };
    for (const Row& row : rows) {
        const platform::Result<std::unique_ptr<net::CTlsContext>> loaded = net::CTlsContext::Load(row.certificate, row.key);
        ASSERT_TRUE(loaded) << row.name << ": " << loaded.Error().reason;
        const std::unique_ptr<net::CTlsContext>& context = *loaded;
        if (row.warning.empty()) {
            // The streamed front() is evaluated only when the check fails, and then there is a
            // warning to show.
            EXPECT_TRUE(context->Warnings().empty()) << row.name << ": " << context->Warnings().front();
            continue;
        }
        ASSERT_EQ(context->Warnings().size(), 1u) << row.name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The whole text cannot be compared because the date in it changes with the day of
        // the run.
        EXPECT_EQ(context->Warnings().front().rfind(row.warning, 0), 0u) << row.name << ": " << context->Warnings().front();
    }
}

}  // namespace
