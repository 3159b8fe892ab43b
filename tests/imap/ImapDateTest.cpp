/*
 * Checks the date conversions of IMAP through tables of text and expected value, where nullopt
 * means the text must be refused. Search days become calendar dates without a time, while APPEND
 * dates become seconds since 1970 in UTC. Formatting is checked on its own and on a parsed date,
 * so the zone offset is seen to be taken out on the way.
 */
#include <gtest/gtest.h>

#include "imap/ImapDate.h"

using namespace std::chrono;

TEST(ImapDate, SearchDaysFollowTheDateGrammar)
{
    const struct {
        const char* text;
        std::optional<year_month_day> day;
    } cases[] = {
        {"1-Feb-2024", 2024y / February / 1d},
        {"01-feb-2024", 2024y / February / 1d},
        {"29-FEB-2024", 2024y / February / 29d},
        {"31-Dec-1999", 1999y / December / 31d},
        {"1-Feb-24", std::nullopt},
        {"1-Feb-2024x", std::nullopt},
        {"001-Feb-2024", std::nullopt},
        {"0-Feb-2024", std::nullopt},
        {"1-February-2024", std::nullopt},
        {"-Feb-2024", std::nullopt},
        {"1 Feb 2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imap::ParseImapDay(c.text), c.day) << c.text;
}

// An offset of -0130 lies behind UTC, so 05:38:30 becomes 07:08:30. The input pads its one-digit
// day with a space; the output pads it with a zero.
TEST(ImapDate, InternalDateIsWrittenInUtcWithTwoDigitDays)
{
    EXPECT_EQ(imap::FormatInternalDate(0), "\"01-Jan-1970 00:00:00 +0000\"");
    EXPECT_EQ(imap::FormatInternalDate(*imap::ParseImapDateTime(" 3-Jan-2027 05:38:30 -0130")),
              "\"03-Jan-2027 07:08:30 +0000\"");
}

// The first three rows name the same instant: 22:30 at -0130 is midnight UTC, the start of 1970.
TEST(ImapDate, AppendDatesFollowTheGrammarAndReachTheLastFourDigitYear)
{
    const struct {
        const char* text;
        std::optional<std::time_t> when;
    } cases[] = {
        {"01-Jan-1970 00:00:00 +0000", 0},
        {" 1-Jan-1970 01:00:00 +0100", 0},
        {"31-Dec-1969 22:30:00 -0130", 0},
        {"31-Dec-9999 23:59:59 +0000", 253'402'300'799},
        {"01-Jan-1970 24:00:00 +0000", std::nullopt},
        {"01-Jan-1970 1:00:00 +0000", std::nullopt},
        {"01-Jan-1970 00:00:00 0000", std::nullopt},
        {"01-Jan-1970 00:00:00 +01", std::nullopt},
        {"01-Jan-1970 99999999:00:00 +0000", std::nullopt},
        {"01-Jan-1970 00:-1:00 +0000", std::nullopt},
        {"01-Jan-1970", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imap::ParseImapDateTime(c.text), c.when) << c.text;
}
