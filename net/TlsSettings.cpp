#include "net/TlsSettings.h"

namespace net {

namespace {

constexpr const char* kTlsSection = "Tls";

std::uint16_t ReadPort(const platform::IniFile& store, const char* key, std::uint16_t fallback)
{
    const int value = store.GetInt(kTlsSection, key, fallback);
    return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

}  // namespace

TlsSettings ReadTlsSettings(const platform::IniFile& store, const std::string& settingsDir)
{
    TlsSettings settings;
    settings.enabled = store.GetInt(kTlsSection, "Enabled", 0) != 0;
    settings.requireForLogin = store.GetInt(kTlsSection, "RequireForLogin", 0) != 0;
    settings.pop3sPort = ReadPort(store, "Pop3sPort", settings.pop3sPort);
    settings.smtpsPort = ReadPort(store, "SmtpsPort", settings.smtpsPort);
    const std::string certFile = store.GetString(kTlsSection, "CertFile").value_or("");
    const std::string keyFile = store.GetString(kTlsSection, "KeyFile").value_or("");
    settings.madeCertificate = certFile.empty() && keyFile.empty();
    // A certificate named without its key: the key is in the same PEM file.
    settings.files.certificate = settings.madeCertificate ? settingsDir + "/Mailnook.crt" : certFile;
    settings.files.key = settings.madeCertificate ? settingsDir + "/Mailnook.key" : (keyFile.empty() ? certFile : keyFile);
    return settings;
}

}  // namespace net
