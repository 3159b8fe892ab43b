// The certificate made on first use, and its fingerprint.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <string>

#include "net/TlsCertificate.h"
#include "support/ReasonOf.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The certificate is allocated by OpenSSL and counted by reference, so it must go back through
// X509_free, not delete.
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

// Null stands for both a file that does not open and one that holds no readable PEM certificate,
// so callers assert the result before using it.
CertPtr ReadCertificate(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return nullptr;
    CertPtr cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return cert;
}

// A failure becomes a text starting with "none: ", so the length check in the last test fails and
// prints the reason.
std::string Fingerprint(const std::string& path)
{
    const platform::Result<std::string> fingerprint = net::CertificateFingerprint(path);
    return fingerprint ? *fingerprint : "none: " + fingerprint.Error().reason;
}

// Both paths lie in a "conf" directory that the fixture does not create, so the calls under test
// have to create it.
class MadeCertificate : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    net::CertificateFiles m_files{(m_dir.Path() / "conf" / "Mailnook.crt").string(),
                                  (m_dir.Path() / "conf" / "Mailnook.key").string()};
};

TEST_F(MadeCertificate, IsAnEndEntityForTheLocalNames)
{
    ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(m_files, "desk.example")), "");
    const CertPtr cert = ReadCertificate(m_files.certificate);
    ASSERT_TRUE(cert);

    EXPECT_EQ(X509_check_ca(cert.get()), 0);
    EXPECT_NE(X509_get_extension_flags(cert.get()) & EXFLAG_BCONS, 0u);  // says CA:FALSE, not silent
    // Compared for equality, so an additional usage fails too. OpenSSL returns all bits set when
    // the extension is absent, which fails as well.
    EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
    for (const char* name : {"localhost", "desk.example"})
        EXPECT_EQ(X509_check_host(cert.get(), name, 0, 0, nullptr), 1) << name;
    for (const char* address : {"127.0.0.1", "::1"})
        EXPECT_EQ(X509_check_ip_asc(cert.get(), address, 0), 1) << address;
    EXPECT_NE(X509_check_host(cert.get(), "other.example", 0, 0, nullptr), 1);

    // Borrowed from the certificate, which stays its owner: it must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
    char group[32] = {};
    EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_verify(cert.get(), key), 1);  // self-signed

    int days = 0, seconds = 0;
    // The difference comes as whole days plus leftover seconds. Ten years of 365 days make 3650,
    // and up to three leap days make 3653.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
    EXPECT_GE(days, 3650);
    EXPECT_LE(days, 3653);
    EXPECT_EQ(fs::status(m_files.key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Others may import the certificate into their mail clients.
    EXPECT_EQ(fs::status(m_files.certificate).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(MadeCertificate, HostNamesAreNamedOnlyWhenTheyAreDnsNames)
{
    // A DNS label holds at most 63 characters, so the row that adds one more "a" has a label of 64
    // and must be refused.
    const std::string longestLabel(63, 'a');
    const struct {
        std::string host;
        bool named;
    } rows[] = {
        {"", false}, {"localhost", false}, {"bad name", false}, {"under_score", false}, {"host..local", false},
        {".", false}, {"-bad-", false}, {"desk.", false}, {".desk", false}, {"desk-.example", false}, {"x.-y", false},
        {longestLabel + "a.example", false},
        {"desk", true}, {"my-desk.example", true}, {"1host.example", true}, {longestLabel + ".example", true},
    };
    for (const auto& row : rows) {
        // A host that cannot be named is still no error. All rows write to the same two paths, so
        // this call must replace an existing pair: were the first one kept, "desk" would find
        // three names, not four.
        ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(m_files, row.host)), "") << row.host;
        const CertPtr cert = ReadCertificate(m_files.certificate);
        ASSERT_TRUE(cert) << row.host;
        // This returns a decoded copy that the caller owns, hence the GENERAL_NAMES_free below.
        const auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
        ASSERT_NE(names, nullptr) << row.host;
        // localhost, 127.0.0.1, ::1, and the host when it is named
        EXPECT_EQ(sk_GENERAL_NAME_num(names), row.named ? 4 : 3) << row.host;
        GENERAL_NAMES_free(const_cast<GENERAL_NAMES*>(names));
        if (row.named)
            EXPECT_EQ(X509_check_host(cert.get(), row.host.c_str(), 0, 0, nullptr), 1) << row.host;
    }
}

TEST_F(MadeCertificate, IsKeptOnceMadeAndRemadeWhenHalfOfItIsMissing)
{
    ASSERT_EQ(testsupport::ReasonOf(net::EnsureCertificate(m_files, "desk")), "");
    const std::string first = Fingerprint(m_files.certificate);
    // 32 groups of two characters with 31 separators between them: 64 + 31 = 95.
    ASSERT_EQ(first.size(), 32u * 3 - 1) << first;
    ASSERT_EQ(testsupport::ReasonOf(net::EnsureCertificate(m_files, "desk")), "");
    EXPECT_EQ(Fingerprint(m_files.certificate), first);

    // Only the key goes; the certificate is still in place, so a changed fingerprint shows that it
    // was made anew rather than kept without its key.
    fs::remove(m_files.key);
    ASSERT_EQ(testsupport::ReasonOf(net::EnsureCertificate(m_files, "desk")), "");
    EXPECT_NE(Fingerprint(m_files.certificate), first);
}

}  // namespace
