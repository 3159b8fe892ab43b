/*
 * Reads a certificate file and a key file into owned OpenSSL objects and checks that they belong
 * together. The certificate comes first, because the key is matched against it. Whatever makes the
 * pair unusable returns a failure, while dates out of range and a widely readable key only add
 * warnings. The OpenSSL error queue is emptied on the way, so that later reports do not pick up
 * stale reasons.
 */
#include "net/TlsCredentials.h"

#include <ctime>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "platform/PrivateFile.h"

namespace net {

namespace {

// Far above any certificate chain or key.
constexpr std::size_t kMaxPemFileSize = 1024 * 1024;

platform::Failure Unusable(const char* what, const std::string& path, const std::string& reason)
{
    ERR_clear_error();
    return platform::Failure{std::string("cannot use the ") + what + " " + path + ": " + reason};
}

// Given to every PEM read in place of the library's terminal prompt: notes that a passphrase was
// wanted and gives none.
int RefusePassphrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    // A negative length tells OpenSSL that there is no passphrase, so reading the encrypted block
    // fails.
    return -1;
}

BioPtr MemoryOf(const std::string& text)
{
    // The BIO reads the string in place without copying, so the text must outlive it. The size
    // limit on files keeps the length within int.
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string DateOf(const ASN1_TIME* time)
{
    std::tm parts{};
    char text[32] = "an unreadable date";
    // When the conversion fails, the initial text stands as the answer.
    if (ASN1_TIME_to_tm(time, &parts) == 1)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

void WarnAboutValidity(const X509* certificate, const std::string& path, std::vector<std::string>& warnings)
{
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    // The comparison gives 0 for a time it cannot read, so such a date adds no warning.
    if (X509_cmp_current_time(notAfter) < 0)
        warnings.push_back("the certificate " + path + " expired on " + DateOf(notAfter) + ": mail clients will refuse it");
    else if (X509_cmp_current_time(notBefore) > 0)
        warnings.push_back("the certificate " + path + " is not valid before " + DateOf(notBefore) + ": mail clients will refuse it");
}

}  // namespace

platform::Result<TlsCredentials> ReadTlsCredentials(const std::string& certificateFile, const std::string& keyFile)
{
    const platform::Result<platform::FileContents> certText = platform::ReadSmallFile(certificateFile, kMaxPemFileSize);
    if (!certText)
        return Unusable("certificate", certificateFile, certText.Error().reason);
    TlsCredentials credentials;
    bool asked = false;
    const BioPtr certs = MemoryOf(certText->text);
    // The first certificate in the file is the server's own; those after it become the chain, in
    // file order.
    credentials.certificate.reset(PEM_read_bio_X509_AUX(certs.get(), nullptr, RefusePassphrase, &asked));
    if (!credentials.certificate)
        return Unusable("certificate", certificateFile, "it holds no PEM certificate");
    while (X509* next = PEM_read_bio_X509(certs.get(), nullptr, RefusePassphrase, &asked))
        credentials.chain.emplace_back(next);
    ERR_clear_error();  // the end of the file
    WarnAboutValidity(credentials.certificate.get(), certificateFile, credentials.warnings);

    // One file may hold both: its text is then reused, and the key reader skips the certificate
    // blocks.
    const platform::Result<platform::FileContents> keyText = keyFile == certificateFile
        ? certText : platform::ReadSmallFile(keyFile, kMaxPemFileSize);
    if (!keyText)
        return Unusable("key", keyFile, keyText.Error().reason);
    credentials.key.reset(PEM_read_bio_PrivateKey(MemoryOf(keyText->text).get(), nullptr, RefusePassphrase, &asked));
    // The flag tells an encrypted key from a file with no key at all.
    if (!credentials.key && asked)
        return platform::Failure{"the key is protected by a passphrase (" + keyFile + ")"};
    if (!credentials.key)
        return Unusable("key", keyFile, "it holds no PEM private key");
    if (X509_check_private_key(credentials.certificate.get(), credentials.key.get()) != 1)
        return platform::Failure{"the key does not belong to the certificate (key " + keyFile + ", certificate " + certificateFile + ")"};
    // Mode 0640 leaves the group bit set and warns; 0600 leaves nothing.
    if ((keyText->identity.mode & (S_IRGRP | S_IROTH)) != 0)
        credentials.warnings.push_back("the key " + keyFile + " can be read by other users of this machine: chmod 600 it");
    ERR_clear_error();
    return credentials;
}

}  // namespace net
