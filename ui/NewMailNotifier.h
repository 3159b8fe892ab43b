// Tells the desktop of new mail: one notification over the session bus, merged and paced by
// NewMailNotices, with Open Log as its default action and the desktop's mail reader as a second
// one where one is set; where no notification service takes it, a message at the tray icon.
#pragma once

#include <optional>

#include <QTimer>

#include "mail/StoredNotice.h"
#include "platform/DefaultMailReader.h"
#include "platform/Window.h"
#include "shell/DesktopNotification.h"
#include "ui/LogSwitches.h"
#include "ui/NewMailNotices.h"

class CNewMailNotifier {
public:
    // `switches` are read at every message. Open Log is sent to `owner` as a command, and the
    // tray message is shown at its icon `trayId`.
    CNewMailNotifier(const LogSwitches& switches, platform::Window& owner, UINT trayId);

    void OnStored(const mail::StoredMessage& message);

private:
    void ShowNow();
    void OnAction(const std::string& key);
    // Where it cannot be started, the log window opens instead, so that the click does something.
    void StartMailReader() const;

    const LogSwitches& m_switches;
    platform::Window& m_owner;
    const UINT m_nTrayId;
    NewMailNotices m_notices;
    // Looked up once: the desktop's default mail reader, when one is set.
    const std::optional<platform::DesktopApplication> m_mailReader;
    QTimer m_timer;
    shell::DesktopNotification m_notification;
};
