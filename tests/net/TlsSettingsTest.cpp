// Section "Tls" of the settings file: the extra ports, where 0 means none, and the two switches.
#include <gtest/gtest.h>

#include "net/TlsSettings.h"

namespace {

struct TlsCase {
    const char* name;
    const char* file;
    std::uint16_t pop3sPort;
    std::uint16_t smtpsPort;
    std::uint16_t imapsPort;
};

// 65535 is the highest value a 16-bit port can hold. 65536 cut to 16 bits would become 0 and
// quietly turn the port off, so the rows past the range expect the default instead. Each port
// falls back by itself: a valid Pop3sPort leaves the other two at 465 and 993.
const TlsCase kTlsCases[] = {
    {"empty file: the standard ports", "", 995, 465, 993},
    {"user ports", "[Tls]\nPop3sPort=2995\nSmtpsPort=2465\nImapsPort=2993\n", 2995, 2465, 2993},
    {"0 turns a port off", "[Tls]\nPop3sPort=0\nSmtpsPort=0\nImapsPort=0\n", 0, 0, 0},
    {"highest port", "[Tls]\nPop3sPort=65535\n", 65535, 465, 993},
    {"past the highest port", "[Tls]\nPop3sPort=65536\nSmtpsPort=100000\nImapsPort=65536\n", 995, 465, 993},
    {"negative port", "[Tls]\nPop3sPort=-1\n", 995, 465, 993},
    {"keys of another section", "[Network]\nPop3sPort=2995\nImapsPort=2993\n", 995, 465, 993},
};

TEST(TlsSettings, ReadsTheExtraPortsOrTheirDefaults)
{
    for (const TlsCase& row : kTlsCases) {
        // A new file object for each row, so no row can see the keys of the one before.
        platform::IniFile file;
        file.Parse(row.file);
        const net::TlsSettings settings = net::ReadTlsSettings(file, "/settings");
        EXPECT_EQ(settings.pop3sPort, row.pop3sPort) << row.name;
        EXPECT_EQ(settings.smtpsPort, row.smtpsPort) << row.name;
        EXPECT_EQ(settings.imapsPort, row.imapsPort) << row.name;
    }
}

TEST(TlsSettings, ReadsTheSwitchesInAnySpellingAndNamesTheUnreadable)
{
    platform::IniFile file;
    file.Parse("[Tls]\nEnabled=true\nRequireForLogin=yes\n");
    net::TlsSettings settings = net::ReadTlsSettings(file, "/settings");
    EXPECT_TRUE(settings.enabled);
    EXPECT_TRUE(settings.requireForLogin);
    EXPECT_TRUE(settings.unreadable.empty());

    // Parsed into the same object on purpose: the earlier RequireForLogin=yes must not survive.
    file.Parse("[Tls]\nEnabled=On\nRequireForLogin=always\n");
    settings = net::ReadTlsSettings(file, "/settings");
    EXPECT_TRUE(settings.enabled);
    // An unreadable value counts as 0 and is reported once, while the readable switch beside it
    // still takes effect.
    EXPECT_FALSE(settings.requireForLogin);
    ASSERT_EQ(settings.unreadable.size(), 1u);
    EXPECT_EQ(settings.unreadable[0], "[Tls] RequireForLogin=always is not 1/0, true/false, yes/no or on/off; using 0");
}

}  // namespace
