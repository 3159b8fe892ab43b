/*
 * Merges stored messages into one notification text and paces its showing. Add counts a message
 * and returns how long to wait before calling Take; while a showing is due, later messages join it
 * without a new wait. Take builds the text and restarts the interval but keeps the totals, which
 * Closed resets.
 */
#include "ui/NewMailNotices.h"

#include <algorithm>

#include "mail/AsciiCase.h"
#include "mail/HeaderText.h"

std::optional<NewMailNotices::Clock::duration> NewMailNotices::Add(const mail::StoredMessage& message,
                                                                   Clock::time_point now)
{
    ++m_nMessages;
    for (const std::string& recipient : message.recipients) {
        const bool known = std::any_of(m_recipients.begin(), m_recipients.end(), [&](const std::string& name) {
            return mail::EqualsIgnoringAsciiCase(name, recipient);
        });
        if (!known)
            m_recipients.push_back(recipient);
    }
    m_strFrom = message.from;
    m_strSubject = message.subject;
    if (m_bDue)
        return std::nullopt;
    m_bDue = true;
    if (!m_lastShown || now - *m_lastShown >= kInterval)
        return Clock::duration::zero();
    // Last shown at 10.0 s, a message at 10.5 s gets a wait of 1.5 s; from 12.0 s on the wait is
    // zero.
    return *m_lastShown + kInterval - now;
}

NewMailNotices::Text NewMailNotices::Take(Clock::time_point now)
{
    m_bDue = false;
    m_lastShown = now;
    const std::string from = mail::SenderName(m_strFrom);
    const std::string subject = mail::DecodeHeaderText(m_strSubject);
    Text text{Summary(), {}};
    text.body = (from.empty() ? std::string("Unknown sender") : from) + "\n" + (subject.empty() ? std::string("(no subject)") : subject);
    if (m_nMessages > 1)
        text.body = "Newest: " + text.body;
    return text;
}

void NewMailNotices::Closed()
{
    // m_lastShown stays, so the interval also holds between one notification and the next.
    m_recipients.clear();
    m_nMessages = 0;
}

std::string NewMailNotices::Summary() const
{
    std::string summary = m_nMessages == 1 ? "New mail" : std::to_string(m_nMessages) + " new messages";
    if (m_recipients.empty())
        return summary;
    summary += " for ";
    // Seven messages for a, b, c, d and e give "7 new messages for a, b, c and 2 more".
    const std::size_t named = std::min(m_recipients.size(), kNamedRecipients);
    for (std::size_t i = 0; i < named; ++i)
        summary += (i == 0 ? "" : ", ") + m_recipients[i];
    if (m_recipients.size() > named)
        summary += " and " + std::to_string(m_recipients.size() - named) + " more";
    return summary;
}
