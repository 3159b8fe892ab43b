// The settings file's keys: the four switches of section "Settings" and where each service
// listens (section "Network").
#pragma once

#include <cstdint>
#include <string>

#include "platform/IniFile.h"
#include "ui/LogSwitches.h"


struct SwitchKey {
    const char* key;
    int LogSwitches::*member;
};

// In the order in which they are read and written.
extern const SwitchKey kSwitchKeys[4];
constexpr const char* kSwitchSection = "Settings";

struct NetworkSettings {
    std::string listenAddress;      // empty: every local address, IPv6 and IPv4
    std::uint16_t smtpPort = 25;
    std::uint16_t pop3Port = 110;
};

// Reads section "Network": SmtpPort, Pop3Port (1..65535, else the default), ListenAddress.
NetworkSettings ReadNetworkSettings(const platform::IniFile& store);
