// What the desktop's notification of new mail says, and when it is shown: the messages stored
// since the notification appeared are merged into it (it is replaced, never stacked), and it is
// shown anew at most once per interval, so that a burst of a thousand messages makes a handful
// of calls. Qt-free: the clock is handed in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mail/StoredNotice.h"

class NewMailNotices {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{2000};
    // Recipients named in the summary; further ones are counted ("and 2 more").
    static constexpr std::size_t kNamedRecipients = 3;

    struct Text {
        std::string summary;
        std::string body;  // plain text, UTF-8
    };

    // Counts a stored message. The wait after which Take is due: zero when the last showing is
    // an interval or more ago; nothing when a showing is due already, which then includes it.
    std::optional<Clock::duration> Add(const mail::StoredMessage& message, Clock::time_point now);
    // The text for the messages counted so far, counted as shown at `now`.
    Text Take(Clock::time_point now);
    // The notification was closed (by the user, its time out, or an action): the next message
    // starts a new one.
    void Closed();

private:
    std::string Summary() const;

    // Recipients in the order they first came, each once whatever its letter case.
    std::vector<std::string> m_recipients;
    int m_nMessages = 0;
    // The newest message's header values, raw.
    std::string m_strFrom;
    std::string m_strSubject;
    std::optional<Clock::time_point> m_lastShown;
    bool m_bDue = false;
};
