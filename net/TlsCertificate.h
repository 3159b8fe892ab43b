// The server's own certificate: made once, self-signed, for a desktop gateway that has no name a
// public authority would certify; and its fingerprint, which a user compares with what the mail
// client shows before trusting it.
#pragma once

#include <string>

#include "platform/Failure.h"

using X509 = struct x509_st;

namespace net {

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM, readable by the owner only
};

// Makes a fresh ECDSA P-256 key and a self-signed end-entity certificate for it, valid for ten
// years, naming localhost, `hostName` (when it is a valid DNS name), 127.0.0.1 and ::1. Both
// files (in one directory) are replaced together under that directory's lock, the certificate
// with mode 0644 and the key 0600.
platform::Result<void> MakeSelfSignedCertificate(const CertificateFiles& files, const std::string& hostName);

// Makes the pair unless both files are there already: one without the other is of no use, so
// both are made anew then. Under the same lock, so that two makers at once make one pair and
// the second finds it whole.
platform::Result<void> EnsureCertificate(const CertificateFiles& files, const std::string& hostName);

// The SHA-256 fingerprint of the first certificate in a PEM file, as colon-separated upper-case
// hex pairs ("AB:01:..."), the form mail clients and `openssl x509 -fingerprint` show; a failure
// when the file holds no readable certificate.
platform::Result<std::string> CertificateFingerprint(const std::string& path);
// The same of a certificate in memory.
std::string CertificateFingerprint(X509* certificate);

// The machine's host name, or empty when it has none.
std::string LocalHostName();

// The reason of the most recent OpenSSL failure of this thread, clearing the queue.
std::string TakeOpenSslError();

}  // namespace net
