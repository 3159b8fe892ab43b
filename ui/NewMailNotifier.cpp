/*
 * Carries each stored message to the desktop while the notify switch is on. OnStored hands it to
 * NewMailNotices and either shows at once or starts the single-shot timer, and both ways end in
 * ShowNow. The action keys given to the notification there come back to OnAction, which opens the
 * log or starts the mail reader.
 */
#include "ui/NewMailNotifier.h"

#include <chrono>
#include <vector>

#include <QProcess>
#include <QStringList>

#include "res/ResourceIds.h"
#include "shell/NotifyIcon.h"

namespace {

constexpr const char* kDefaultAction = "default";
constexpr const char* kMailReaderAction = "mail-reader";

}  // namespace

CNewMailNotifier::CNewMailNotifier(const LogSwitches& switches, platform::Window& owner, UINT trayId)
    : m_switches(switches), m_owner(owner), m_nTrayId(trayId), m_mailReader(platform::FindDefaultMailReader()),
      m_notification("Mailnook", "mailnook",
                     {[this](const std::string& key) { OnAction(key); }, [this] { m_notices.Closed(); },
                      [this](const std::string& summary, const std::string& body) {
                          // The tray's message stands alone: the next message starts afresh.
                          m_notices.Closed();
                          shell::ShowTrayMessage(&m_owner, m_nTrayId, summary, body);
                      }})
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { ShowNow(); });
}

void CNewMailNotifier::OnStored(const mail::StoredMessage& message)
{
    if (!m_switches.m_bNotify)
        return;
    const std::optional<NewMailNotices::Clock::duration> wait = m_notices.Add(message, NewMailNotices::Clock::now());
    if (!wait)
        return;
    if (*wait == NewMailNotices::Clock::duration::zero()) {
        ShowNow();
        return;
    }
    // QTimer counts whole milliseconds; rounding up makes 1500.2 ms into 1501, so the time asked
    // for is not shorter than the wait.
    m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(*wait));
}

void CNewMailNotifier::ShowNow()
{
    // Taken before the switch is tested, because Take clears the due mark; left set, it would make
    // Add return nothing for every later message.
    const NewMailNotices::Text text = m_notices.Take(NewMailNotices::Clock::now());
    // Turned off while a showing was due: the messages are not told.
    if (!m_switches.m_bNotify) {
        m_notices.Closed();
        return;
    }
    std::vector<shell::DesktopNotification::Action> actions{{kDefaultAction, "Open Log"}};
    if (m_mailReader)
        actions.push_back({kMailReaderAction, "Open " + m_mailReader->name});
    m_notification.Show(text.summary, text.body, actions);
}

void CNewMailNotifier::StartMailReader() const
{
    // Needs m_mailReader to be set, which OnAction checks first. The first element is the program,
    // the rest its arguments, passed as a list without a shell.
    const std::vector<std::string>& command = m_mailReader->command;
    QStringList arguments;
    for (auto argument = command.begin() + 1; argument != command.end(); ++argument)
        arguments << QString::fromStdString(*argument);
    if (!QProcess::startDetached(QString::fromStdString(command.front()), arguments))
        m_owner.SendMessage(WM_COMMAND, ID_OPEN_LOG, 0);
}

void CNewMailNotifier::OnAction(const std::string& key)
{
    if (key == kDefaultAction)
        m_owner.SendMessage(WM_COMMAND, ID_OPEN_LOG, 0);
    else if (key == kMailReaderAction && m_mailReader)
        StartMailReader();
}
