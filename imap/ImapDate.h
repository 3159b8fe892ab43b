// Dates as IMAP writes them: "1-Feb-2024" in SEARCH, "01-Feb-2024 10:00:00 +0100" in APPEND and
// INTERNALDATE.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace imap {

// A day of one or two digits, a month's three letters in any case and a four-digit year.
std::optional<std::chrono::year_month_day> ParseImapDay(std::string_view text);

// The date and time of APPEND, where a day below 10 may also be a blank and a digit.
std::optional<std::time_t> ParseImapDateTime(std::string_view text);

// The quoted date and time of INTERNALDATE, in UTC.
std::string FormatInternalDate(std::time_t when);

// The UTC day a moment falls on.
std::chrono::year_month_day DayOf(std::time_t when);

}  // namespace imap
