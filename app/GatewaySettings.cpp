/*
 * Each table entry pairs a key with a pointer to the switch it fills, so one loop can load or save
 * them all; the network reader fills a struct whose initial values serve as fallbacks.
 */
#include "app/GatewaySettings.h"

const SwitchKey kSwitchKeys[4] = {
    {"LogSends", &LogSwitches::m_bLogSends},
    {"LogRecvs", &LogSwitches::m_bLogRecvs},
    {"LogMsgs", &LogSwitches::m_bLogMsgs},
    {"Alarm", &LogSwitches::m_bAlarm},
};

namespace {

constexpr const char* kNetworkSection = "Network";
constexpr std::uint16_t kLowestPort = 1;  // a service always listens

}  // namespace

NetworkSettings ReadNetworkSettings(const platform::IniFile& store)
{
    NetworkSettings settings;
    // Without a usable SmtpPort the default 25 stays.
    settings.smtpPort = store.GetPort(kNetworkSection, "SmtpPort", settings.smtpPort, kLowestPort);
    settings.pop3Port = store.GetPort(kNetworkSection, "Pop3Port", settings.pop3Port, kLowestPort);
    settings.listenAddress = store.GetString(kNetworkSection, "ListenAddress").value_or("");
    return settings;
}
