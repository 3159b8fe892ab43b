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

TEST(ImapDate, InternalDateIsWrittenInUtcWithTwoDigitDays)
{
    EXPECT_EQ(imap::FormatInternalDate(0), "\"01-Jan-1970 00:00:00 +0000\"");
    EXPECT_EQ(imap::FormatInternalDate(*imap::ParseImapDateTime(" 3-Jan-2027 05:38:30 -0130")),
              "\"03-Jan-2027 07:08:30 +0000\"");
}
