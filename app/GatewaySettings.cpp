#include "app/GatewaySettings.h"

const SwitchKey kSwitchKeys[4] = {
    {"LogSends", &LogSwitches::m_bLogSends},
    {"LogRecvs", &LogSwitches::m_bLogRecvs},
    {"LogMsgs", &LogSwitches::m_bLogMsgs},
    {"Alarm", &LogSwitches::m_bAlarm},
};

namespace {

constexpr const char* kNetworkSection = "Network";

std::uint16_t ReadPort(const platform::IniFile& store, const char* key, std::uint16_t fallback)
{
    const int value = store.GetInt(kNetworkSection, key, fallback);
    return value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

}  // namespace

NetworkSettings ReadNetworkSettings(const platform::IniFile& store)
{
    NetworkSettings settings;
    settings.smtpPort = ReadPort(store, "SmtpPort", settings.smtpPort);
    settings.pop3Port = ReadPort(store, "Pop3Port", settings.pop3Port);
    settings.listenAddress = store.GetString(kNetworkSection, "ListenAddress").value_or("");
    return settings;
}
