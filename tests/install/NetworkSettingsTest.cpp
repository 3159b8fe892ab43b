// Section "Network" of the settings file: where each service listens.
#include <gtest/gtest.h>

#include "app/GatewaySettings.h"

namespace {

// The text of a settings file and the settings it must give. A value that is absent or refused
// shows up as 25, 110 or the empty address.
struct NetworkCase {
    const char* name;
    const char* file;
    std::uint16_t smtpPort;
    std::uint16_t pop3Port;
    const char* listenAddress;
};

// Each key falls back by itself: with only SmtpPort set, the POP3 port stays 110. The range runs
// from 1 to 65535, and a number with anything behind it, such as 2110x, is refused as a whole, not
// read as 2110. Spaces inside the section brackets are ignored but case counts, so "[ Network ]"
// is found and "[network]" is not.
const NetworkCase kNetworkCases[] = {
    {"empty file: the standard ports on every address", "", 25, 110, ""},
    {"user ports and loopback",
     "[Network]\nSmtpPort=2525\nPop3Port=2110\nListenAddress=127.0.0.1\n", 2525, 2110, "127.0.0.1"},
    {"spaces around keys and values", "[ Network ]\n SmtpPort = 2525 \nListenAddress = 10.0.0.7 \n",
     2525, 110, "10.0.0.7"},
    {"lowest and highest port", "[Network]\nSmtpPort=1\nPop3Port=65535\n", 1, 65535, ""},
    {"port 0 is no port", "[Network]\nSmtpPort=0\nPop3Port=0\n", 25, 110, ""},
    {"past the highest port", "[Network]\nSmtpPort=65536\nPop3Port=131182\n", 25, 110, ""},
    {"negative port", "[Network]\nSmtpPort=-25\n", 25, 110, ""},
    {"not a number", "[Network]\nSmtpPort=smtp\nPop3Port=2110x\n", 25, 110, ""},
    {"empty values", "[Network]\nSmtpPort=\nPop3Port=\nListenAddress=\n", 25, 110, ""},
    {"keys of another section", "[Settings]\nSmtpPort=2525\nListenAddress=127.0.0.1\n", 25, 110, ""},
    {"commented out", "[Network]\n;SmtpPort=2525\n#ListenAddress=127.0.0.1\n", 25, 110, ""},
    {"section names are exact", "[network]\nSmtpPort=2525\n", 25, 110, ""},
    {"CR LF lines", "[Network]\r\nPop3Port=2110\r\nListenAddress=127.0.0.1\r\n", 25, 2110, "127.0.0.1"},
};

TEST(NetworkSettings, ReadsPortsAndAddressOrTheirDefaults)
{
    for (const NetworkCase& row : kNetworkCases) {
        // A new IniFile for each row keeps the keys of one row from filling gaps in the next. The
        // checks do not stop the loop, so one run reports all the rows that fail.
        platform::IniFile file;
        file.Parse(row.file);
        const NetworkSettings settings = ReadNetworkSettings(file);
        EXPECT_EQ(settings.smtpPort, row.smtpPort) << row.name;
        EXPECT_EQ(settings.pop3Port, row.pop3Port) << row.name;
        EXPECT_EQ(settings.listenAddress, row.listenAddress) << row.name;
    }
}

TEST(NetworkSettings, ImapPortIsReadWithZeroTurningItOff)
{
    const std::pair<const char*, std::uint16_t> kCases[] = {
        {"", 143},
        {"[Network]\nImapPort=2143\n", 2143},
        {"[Network]\nImapPort=0\n", 0},
        {"[Network]\nImapPort=65536\n", 143},
        {"[Network]\nImapPort=imap\n", 143},
    };
    for (const auto& [text, port] : kCases) {
        platform::IniFile file;
        file.Parse(text);
        EXPECT_EQ(ReadNetworkSettings(file).imapPort, port) << text;
    }
}

}  // namespace
