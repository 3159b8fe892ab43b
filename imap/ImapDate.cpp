/*
 * Converts between IMAP date text and calendar days or seconds since 1970. ParseImapDateTime cuts
 * its text at the blank, leaves the day to ParseImapDay and reads the rest at fixed positions.
 * Reading and writing share one table of month names, so neither depends on the locale.
 */
#include "imap/ImapDate.h"

#include <cstdio>

#include "mail/AsciiCase.h"

namespace imap {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

int Number(std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::optional<std::chrono::year_month_day> ParseImapDay(std::string_view text)
{
    const std::size_t a = text.find('-');
    const std::size_t b = a == std::string_view::npos ? a : text.find('-', a + 1);
    if (b == std::string_view::npos)
        return std::nullopt;
    // "1-Feb-2024" has its hyphens at 1 and 5, which gives "1", "Feb" and "2024".
    const std::string_view day = text.substr(0, a), month = text.substr(a + 1, b - a - 1), year = text.substr(b + 1);
    // Digits and lengths are tested before Number runs, so it gets four digits at most and cannot
    // overflow. Day 0 and days above 31 are refused.
    if (!AllDigits(day) || day.size() > 2 || !AllDigits(year) || year.size() != 4 ||
        !std::chrono::day{static_cast<unsigned>(Number(day))}.ok())
        return std::nullopt;
    for (unsigned m = 0; m < 12; ++m)
        if (mail::EqualsIgnoringAsciiCase(month, kMonths[m]))
            return std::chrono::year_month_day{std::chrono::year{Number(year)}, std::chrono::month{m + 1},
                                               std::chrono::day{static_cast<unsigned>(Number(day))}};
    return std::nullopt;
}

std::optional<std::time_t> ParseImapDateTime(std::string_view text)
{
    if (text.starts_with(' '))
        text.remove_prefix(1);
    const std::size_t space = text.find(' ');
    const auto day = ParseImapDay(text.substr(0, space));
    // Without a blank the whole text went to ParseImapDay and may have passed as a day, but a date
    // without a time is refused here.
    if (!day || space == std::string_view::npos)
        return std::nullopt;
    // "HH:MM:SS +HHMM", each field of two digits.
    const std::string_view rest = text.substr(space + 1);
    // The length is tested first, which keeps the fixed indexes inside the text.
    if (rest.size() != 14 || rest[2] != ':' || rest[5] != ':' || rest[8] != ' ' || (rest[9] != '+' && rest[9] != '-'))
        return std::nullopt;
    for (const std::size_t at : {0, 3, 6, 10, 12})
        if (!AllDigits(rest.substr(at, 2)))
            return std::nullopt;
    const int h = Number(rest.substr(0, 2)), m = Number(rest.substr(3, 2)), s = Number(rest.substr(6, 2));
    // Second 60 is let through for leap seconds.
    if (h > 23 || m > 59 || s > 60)
        return std::nullopt;
    const int zoneSeconds = (rest[9] == '-' ? -1 : 1) * (Number(rest.substr(10, 2)) * 3600 + Number(rest.substr(12, 2)) * 60);
    // In days, not as a clock's time point: its nanoseconds end in the year 2262.
    const std::time_t days = std::chrono::sys_days{*day}.time_since_epoch().count();
    // The zone is subtracted to reach UTC: 10:00:00 +0100 is 36000 - 3600 = 32400, or 09:00 UTC.
    return days * 86400 + h * 3600 + m * 60 + s - zoneSeconds;
}

std::string FormatInternalDate(std::time_t when)
{
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "\"%02d-%s-%04d %02d:%02d:%02d +0000\"", utc.tm_mday, kMonths[utc.tm_mon],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::chrono::year_month_day DayOf(std::time_t when)
{
    // Rounds down, not towards zero, so that -1 falls on 31 December 1969.
    return std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::from_time_t(when))};
}

}  // namespace imap
