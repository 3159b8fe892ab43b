// The server's certificate, its chain and its key, read from PEM files: a failure says in words
// what is wrong with which file, a key protected by a passphrase is refused instead of asked for
// (there is nobody to ask), and what deserves the user's attention without stopping TLS is
// returned as warnings.
#pragma once

#include <string>
#include <vector>

#include "net/OpenSslPtr.h"
#include "platform/Failure.h"

namespace net {

struct TlsCredentials {
    CertPtr certificate;         // the first one in the file: the server's own
    std::vector<CertPtr> chain;  // the ones after it
    KeyPtr key;                  // checked to be the certificate's
    std::vector<std::string> warnings;  // an expired certificate, a key that others can read
};

// The key may be in the certificate's file (`keyFile` the same path).
platform::Result<TlsCredentials> ReadTlsCredentials(const std::string& certificateFile, const std::string& keyFile);

}  // namespace net
