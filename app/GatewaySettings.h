// The settings file's keys: the five switches of section "Settings" and where each service
// listens (section "Network").
#pragma once

#include <cstdint>
#include <string>

#include "mail/SmtpOptions.h"
#include "platform/IniFile.h"
#include "ui/LogSwitches.h"


struct SwitchKey {
    const char* key;
    int LogSwitches::*member;
};

// In the order in which they are read and written.
extern const SwitchKey kSwitchKeys[5];
constexpr const char* kSwitchSection = "Settings";

struct NetworkSettings {
    std::string listenAddress;      // empty: every local address, IPv6 and IPv4
    std::uint16_t smtpPort = 25;
    std::uint16_t pop3Port = 110;
    std::uint16_t imapPort = 143;   // 0: no IMAP on the plain port
};

// Reads section "Network": SmtpPort, Pop3Port (1..65535, else the default), ImapPort (0..65535,
// 0 is off), ListenAddress.
NetworkSettings ReadNetworkSettings(const platform::IniFile& store);
// Sets ImapPort of section "Network", the one network key the Settings dialog changes.
void WriteImapPort(platform::IniFile& store, std::uint16_t port);

// Reads section "Smtp": MaxMessageSize (bytes, 0: no limit), Auth (off, any or check; another
// word counts as check, the strictest), RequireAuth (0 or 1). The password store and the
// throttle are the caller's to add.
mail::SmtpOptions ReadSmtpSettings(const platform::IniFile& store);
