// On/off keys of the settings file: every spelling a user may write, and what is said about the
// values that are none of them.
#include <gtest/gtest.h>

#include "platform/IniFile.h"

namespace {

// Parses settings text held in memory and checks what GetSwitch returns and what it adds to the
// caller's list of unreadable values. Each row becomes a [Tls] section whose Enabled key is
// missing or holds the row's value, and is read with the row's own fallback. A second test puts
// the same key into another section.
struct SwitchCase {
    const char* value;  // nullptr: the key is missing
    bool fallback;
    bool expected;
    bool unreadable;
};

// Readable spellings have a fallback opposite to the expected result, so returning the fallback by
// mistake fails. Missing and empty values take the fallback silently; unknown words take it and
// are reported.
const SwitchCase kSwitchCases[] = {
    {"1", false, true, false},       {"0", true, false, false},
    {"true", false, true, false},    {"false", true, false, false},
    {"TRUE", false, true, false},    {"False", true, false, false},
    {"yes", false, true, false},     {"no", true, false, false},
    {"Yes", false, true, false},     {"NO", true, false, false},
    {"on", false, true, false},      {"off", true, false, false},
    {"On", false, true, false},      {"OFF", true, false, false},
    {" on\r", false, true, false},   {nullptr, true, true, false},
    {"", true, true, false},         {"", false, false, false},
    {"2", false, false, true},       {"-1", true, true, true},
    {"maybe", false, false, true},   {"onn", true, true, true},
    {"y", false, false, true},       {"enabled", true, true, true},
};

TEST(IniFileSwitch, ReadsEverySpellingAndReportsTheRest)
{
    for (const SwitchCase& row : kSwitchCases) {
        const std::string shown = row.value == nullptr ? "(missing)" : "'" + std::string(row.value) + "'";
        platform::IniFile file;
        file.Parse(row.value == nullptr ? "[Tls]\n" : "[Tls]\nEnabled=" + std::string(row.value) + "\n");
        std::vector<std::string> unreadable;
        EXPECT_EQ(file.GetSwitch("Tls", "Enabled", row.fallback, unreadable), row.expected) << shown;
        // A fatal check, because the message is read from unreadable[0] next.
        ASSERT_EQ(unreadable.size(), row.unreadable ? 1u : 0u) << shown;
        if (row.unreadable) {
            // For "2" with fallback false the message ends in "using 0".
            EXPECT_EQ(unreadable[0], "[Tls] Enabled=" + std::string(row.value) +
                                         " is not 1/0, true/false, yes/no or on/off; using " +
                                         (row.fallback ? "1" : "0"));
        }
    }
}

TEST(IniFileSwitch, KeysOfAnotherSectionAreNotRead)
{
    platform::IniFile file;
    // The wrong section's "maybe" would also yield the fallback false, so only the empty list
    // proves that it was not read.
    file.Parse("[Network]\nEnabled=maybe\n[Tls]\nRequireForLogin=yes\n");
    std::vector<std::string> unreadable;
    EXPECT_FALSE(file.GetSwitch("Tls", "Enabled", false, unreadable));
    EXPECT_TRUE(file.GetSwitch("Tls", "RequireForLogin", false, unreadable));
    EXPECT_TRUE(unreadable.empty());
}

}  // namespace
