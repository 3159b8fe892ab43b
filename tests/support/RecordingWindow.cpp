/*
 * Records what the code under test reports to its main window, and prints it readably when a
 * comparison fails. OnMessage turns each conversation event into a Notice and each stored message
 * into a Stored, both holding their own copies of the text. Of and Has then search the notices in
 * order of arrival. Other messages go on to the base window.
 */
#include "support/RecordingWindow.h"

#include <algorithm>
#include <cstdio>

#include "mail/StoredNotice.h"
#include "net/ConvEvents.h"

namespace testsupport {
namespace {

const char* KindName(UINT message)
{
    switch (message) {
    case WM_CONV_CONNECTED: return "CONNECTED";
    case WM_CONV_DISCONNECTED: return "DISCONNECTED";
    case WM_CONV_SENT: return "SENT";
    case WM_CONV_RECEIVED: return "RECEIVED";
    case WM_CONV_TRACE: return "TRACE";
    case WM_CONV_ERROR: return "ERROR";
    default: return nullptr;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Notice& notice)
{
    if (const char* name = KindName(notice.message))
        out << '{' << name;
    else
        out << "{message " << notice.message;
    out << ", " << notice.port << ", \"";
    // Texts of megabytes (floods, long lines) would bury the rest of a failure message.
    constexpr std::size_t kShown = 200;
    // The limit counts raw bytes, before escaping: a text of 5000 bytes shows its first 200, then
    // "...(5000 bytes)".
    const std::size_t shown = std::min(notice.text.size(), kShown);
    for (std::size_t i = 0; i < shown; ++i) {
        // Unsigned, so that a byte such as 0xC3 prints as \xC3 and not as a sign-extended negative
        // number.
        const unsigned char c = static_cast<unsigned char>(notice.text[i]);
        if (c == '\r')
            out << "\\r";
        else if (c == '\n')
            out << "\\n";
        else if (c == '"' || c == '\\')
            out << '\\' << c;
        else if (c < 0x20 || c >= 0x7F) {
            // Room for the backslash, the x, two digits and the closing NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out << hex;
        } else
            out << c;
    }
    if (shown < notice.text.size())
        out << "...(" << notice.text.size() << " bytes)";
    return out << "\"}";
}

std::vector<Notice> RecordingWindow::Of(UINT message) const
{
    std::vector<Notice> found;
    std::copy_if(m_notices.begin(), m_notices.end(), std::back_inserter(found),
                 [message](const Notice& notice) { return notice.message == message; });
    return found;
}

bool RecordingWindow::Has(const Notice& notice) const
{
    return std::find(m_notices.begin(), m_notices.end(), notice) != m_notices.end();
}

bool RecordingWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == WM_MAIL_STORED) {
        const auto& stored = *reinterpret_cast<const mail::StoredMessage*>(lParam);
        m_stored.push_back({{stored.recipients.begin(), stored.recipients.end()}, stored.from, stored.subject});
        result = 0;
        return true;
    }
    // The range check relies on the conversation messages being numbered without strangers between
    // WM_CONV_CONNECTED and WM_CONV_ERROR.
    if (message < WM_CONV_CONNECTED || message > WM_CONV_ERROR)
        return Window::OnMessage(message, wParam, lParam, result);
    const char* text = reinterpret_cast<const char*>(lParam);
    // Counted here because the notice records a null as "", which would otherwise hide it; a
    // std::string must not be built from a null pointer.
    if (text == nullptr)
        ++m_nullTexts;
    m_notices.push_back({message, static_cast<int>(wParam), text != nullptr ? text : ""});
    result = 0;
    if (m_onNotice) {
        // The callback gets a copy, since it may call Clear or cause another notice, either of
        // which can invalidate a reference into m_notices.
        const Notice notice = m_notices.back();
        m_onNotice(notice);
    }
    return true;
}

}  // namespace testsupport
