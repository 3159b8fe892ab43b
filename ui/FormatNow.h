#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The local time as "%d %b %y %H:%M:%S" with English month names whatever the locale,
// for instance "05 Mar 97 14:03:59".
std::string FormatTime(const std::tm& local);

// FormatTime of the current time, converted and formatted once per second of the clock: a busy
// service stamps two notices per connection, and the conversion to local time cost more than
// the rest of such a notice.
class FormatNow {
public:
    using Clock = std::time_t (*)();
    explicit FormatNow(Clock clock = [] { return std::time(nullptr); }) : m_clock(clock) {}

    // Valid until the next call.
    std::string_view operator()();

private:
    Clock m_clock;
    std::optional<std::time_t> m_second;
    std::string m_text;
};
