/*
 * Turns the "Tls" section of a loaded settings store into one TlsSettings value in a single pass.
 * Switches and ports are read independently, while the two file names are judged together to
 * choose between named PEM files and a pair kept in the settings folder.
 */
#include "net/TlsSettings.h"

namespace net {

namespace {

constexpr const char* kTlsSection = "Tls";
constexpr std::uint16_t kLowestPort = 0;  // 0: no such port

}  // namespace

TlsSettings ReadTlsSettings(const platform::IniFile& store, const std::string& settingsDir)
{
    TlsSettings settings;
    settings.enabled = store.GetSwitch(kTlsSection, "Enabled", false, settings.unreadable);
    settings.requireForLogin = store.GetSwitch(kTlsSection, "RequireForLogin", false, settings.unreadable);
    // The field's own initial value goes in as the default, so 995 stands in one place only. The
    // lowest port of 0 lets a user turn the listener off.
    settings.pop3sPort = store.GetPort(kTlsSection, "Pop3sPort", settings.pop3sPort, kLowestPort);
    settings.smtpsPort = store.GetPort(kTlsSection, "SmtpsPort", settings.smtpsPort, kLowestPort);
    settings.imapsPort = store.GetPort(kTlsSection, "ImapsPort", settings.imapsPort, kLowestPort);
    const std::string certFile = store.GetString(kTlsSection, "CertFile").value_or("");
    const std::string keyFile = store.GetString(kTlsSection, "KeyFile").value_or("");
    settings.madeCertificate = certFile.empty() && keyFile.empty();
    // A certificate named without its key: the key is in the same PEM file.
    settings.files.certificate = settings.madeCertificate ? settingsDir + "/Mailnook.crt" : certFile;
    // One name left empty is enough to leave the made pair: CertFile=/etc/a.pem alone gives
    // /etc/a.pem for both paths.
    settings.files.key = settings.madeCertificate ? settingsDir + "/Mailnook.key" : (keyFile.empty() ? certFile : keyFile);
    return settings;
}

}  // namespace net
