// Section "Tls" of the settings file: whether both services offer TLS, with which certificate,
// on which extra ports, and whether POP3 logins need it. Read at start, like the ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/TlsCertificate.h"
#include "platform/IniFile.h"

namespace net {

struct TlsSettings {
    bool enabled = false;
    // The PEM files; with neither named, the certificate made on first use beside the settings.
    CertificateFiles files;
    bool madeCertificate = true;
    std::uint16_t pop3sPort = 995;  // POP3 over TLS from the first byte; 0 is off
    std::uint16_t smtpsPort = 465;  // SMTP likewise
    std::uint16_t imapsPort = 993;  // IMAP likewise
    bool requireForLogin = false;   // POP3 and IMAP logins only under TLS (STLS, STARTTLS, a TLS port)
    // The switches whose values could not be read, each with the value used instead.
    std::vector<std::string> unreadable;
};

// `settingsDir` is where the made certificate lives. A port that is not 0..65535 takes its
// default; a switch reads as IniFile::GetSwitch reads it, off unless set.
TlsSettings ReadTlsSettings(const platform::IniFile& store, const std::string& settingsDir);

}  // namespace net
