#include "ui/FormatNow.h"

#include <cstdio>

std::string FormatTime(const std::tm& local)
{
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %02d %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string_view FormatNow::operator()()
{
    // Local time changes (a new day, a change of daylight saving time) only at a whole second.
    const std::time_t now = m_clock();
    if (m_second != now) {
        std::tm local{};
        localtime_r(&now, &local);
        m_text = FormatTime(local);
        m_second = now;
    }
    return m_text;
}
