// The notice of a message stored in Mail: the one path by which the SMTP side tells the user
// interface that new mail has come, beside the conversation notices.
#pragma once

#include <span>
#include <string>

#include "platform/Types.h"

constexpr UINT WM_MAIL_STORED = WM_USER + 110;  // 1134: lParam is a const mail::StoredMessage*

namespace mail {

// Valid only during the notice. The header values are raw: encoded words are not decoded.
struct StoredMessage {
    std::span<const std::string> recipients;
    const std::string& from;
    const std::string& subject;
};

// Delivers the notice synchronously to the application's main window; dropped when there is none.
void ReportStored(const StoredMessage& message);

}  // namespace mail
