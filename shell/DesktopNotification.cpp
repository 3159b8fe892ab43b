#include "shell/DesktopNotification.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace shell {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

class DesktopNotification::Client : public QObject {
    Q_OBJECT

public:
    Client(std::string appName, std::string iconName, Handlers handlers)
        : QObject(QCoreApplication::instance()), m_appName(FromUtf8(appName)), m_iconName(FromUtf8(iconName)),
          m_handlers(std::move(handlers))
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
        AskCapabilities();
    }

    struct Request {
        std::string summary;
        std::string body;
        std::vector<Action> actions;
    };

    void Show(Request request)
    {
        if (m_bAwaitingReply) {
            m_queued = std::move(request);
            return;
        }
        Send(std::move(request));
    }

private slots:
    void ActionInvoked(uint id, const QString& key)
    {
        if (id == m_id && m_id != 0 && m_handlers.onAction)
            m_handlers.onAction(key.toStdString());
    }

    void NotificationClosed(uint id, uint)
    {
        if (id != m_id || m_id == 0)
            return;
        m_id = 0;
        if (m_handlers.onClosed)
            m_handlers.onClosed();
    }

private:
    // Whether the service takes markup in the body decides whether ours must be escaped. Asked
    // once; until the answer comes, the body is sent as for a service that takes markup.
    void AskCapabilities()
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
            watcher->deleteLater();
            const QDBusPendingReply<QStringList> reply = *watcher;
            if (reply.isValid())
                m_bBodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        });
    }

    void Send(Request request)
    {
        QStringList actions;
        for (const Action& action : request.actions)
            actions << FromUtf8(action.key) << FromUtf8(action.label);
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), m_iconName);
        hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
        const QString body = m_bBodyMarkup ? FromUtf8(request.body).toHtmlEscaped() : FromUtf8(request.body);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        call << m_appName << m_id << m_iconName << FromUtf8(request.summary) << body << actions << hints
             << static_cast<int>(-1);
        m_bAwaitingReply = true;
        auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this,
                [this, request = std::move(request)](QDBusPendingCallWatcher* watcher) {
                    watcher->deleteLater();
                    m_bAwaitingReply = false;
                    const QDBusPendingReply<uint> reply = *watcher;
                    if (reply.isValid())
                        m_id = reply.value();
                    else if (m_handlers.onUndelivered)
                        m_handlers.onUndelivered(request.summary, request.body);
                    if (m_queued) {
                        Request next = std::move(*m_queued);
                        m_queued.reset();
                        Send(std::move(next));
                    }
                });
    }

    const QString m_appName;
    const QString m_iconName;
    Handlers m_handlers;
    // The notification on screen, which the next one replaces; 0 for none.
    uint m_id = 0;
    bool m_bBodyMarkup = true;
    bool m_bAwaitingReply = false;
    std::optional<Request> m_queued;
};

DesktopNotification::DesktopNotification(std::string appName, std::string iconName, Handlers handlers)
    : m_client(new Client(std::move(appName), std::move(iconName), std::move(handlers)))
{
}

DesktopNotification::~DesktopNotification()
{
    delete m_client.data();
}

void DesktopNotification::Show(const std::string& summary, const std::string& body, const std::vector<Action>& actions)
{
    if (m_client != nullptr)
        m_client->Show({summary, body, actions});
}

}  // namespace shell

#include "DesktopNotification.moc"
