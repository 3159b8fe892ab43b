/*
 * Translates between the settings file and the structs that the services start from. The switch
 * table pairs each key with a member pointer, so that loading and saving the switches can loop
 * over one list. The readers start from defaults and take over what the store holds, while the one
 * writer changes the store in memory and leaves saving to its caller.
 */
#include "app/GatewaySettings.h"

#include <algorithm>

#include "mail/AsciiCase.h"

const SwitchKey kSwitchKeys[5] = {
    {"LogSends", &LogSwitches::m_bLogSends},
    {"LogRecvs", &LogSwitches::m_bLogRecvs},
    {"LogMsgs", &LogSwitches::m_bLogMsgs},
    {"Alarm", &LogSwitches::m_bAlarm},
    {"NotifyNewMail", &LogSwitches::m_bNotify},
};

namespace {

constexpr const char* kNetworkSection = "Network";
constexpr const char* kImapPortKey = "ImapPort";
constexpr std::uint16_t kLowestPort = 1;  // a service always listens

}  // namespace

mail::SmtpOptions ReadSmtpSettings(const platform::IniFile& store)
{
    constexpr const char* kSection = "Smtp";
    mail::SmtpOptions options;
    // Clamped before the cast: -1 would otherwise turn into 18446744073709551615, whereas now it
    // becomes 0, which means no limit.
    options.maxMessageSize = static_cast<std::uint64_t>(std::max(0, store.GetInt(kSection, "MaxMessageSize", 0)));
    const std::string auth = store.GetString(kSection, "Auth").value_or("any");
    // A missing key was already replaced by "any" above; a misspelt word such as "of" matches
    // neither comparison and ends at Check.
    options.auth = mail::EqualsIgnoringAsciiCase(auth, "off")   ? mail::SmtpAuthMode::Off
                   : mail::EqualsIgnoringAsciiCase(auth, "any") ? mail::SmtpAuthMode::Any
                                                                : mail::SmtpAuthMode::Check;
    options.requireAuth = store.GetInt(kSection, "RequireAuth", 0) != 0;
    return options;
}

NetworkSettings ReadNetworkSettings(const platform::IniFile& store)
{
    NetworkSettings settings;
    settings.smtpPort = store.GetPort(kNetworkSection, "SmtpPort", settings.smtpPort, kLowestPort);
    settings.pop3Port = store.GetPort(kNetworkSection, "Pop3Port", settings.pop3Port, kLowestPort);
    settings.imapPort = store.GetPort(kNetworkSection, kImapPortKey, settings.imapPort, 0);
    settings.listenAddress = store.GetString(kNetworkSection, "ListenAddress").value_or("");
    return settings;
}

void WriteImapPort(platform::IniFile& store, std::uint16_t port)
{
    store.SetInt(kNetworkSection, kImapPortKey, port);
}
