/*
 * Keeps two yes-or-no answers current, one from the session bus and one from the X server, and
 * calls back when either changes. A helper object owned by the application takes a first look at
 * both during construction without calling back; afterwards D-Bus signals update the one and a
 * timer polls for the other. The public class only reads the helper's flags, and its destructor
 * deletes the helper.
 */
#include "shell/NotificationArea.h"

#include <string>
#include <utility>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QTimer>

#include <X11/Xlib.h>

namespace shell {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// An X11 tray announces itself only by taking a selection, and we are sent no event when its
// owner changes: look again this often. One round trip to the X server each time.
constexpr int kX11PollMilliseconds = 1000;

}  // namespace

class NotificationAreaWatch::Watchers : public QObject {
    Q_OBJECT

public:
    // Needs the application object to exist, as it becomes the parent.
    explicit Watchers(std::function<void()> onChange) : QObject(qGuiApp), m_onChange(std::move(onChange))
    {
        WatchSessionBus();
        WatchX11Selection();
    }

    bool m_bStatusNotifierHost = false;
    bool m_bX11Tray = false;

private slots:
    // The watcher runs before its host in some panels, and says when the host comes.
    void HostRegistered() { SetStatusNotifierHost(true); }

private:
    void WatchSessionBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Without a session bus nothing is watched and the answer stays no.
        if (!bus.isConnected())
            return;
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // A new owner of the name starts without a known host, so the old answer is
                    // dropped first and the new owner is asked. A direct change of owner can thus
                    // report a loss and then a return.
                    SetStatusNotifierHost(false);
                    if (!newOwner.isEmpty())
                        AskWhetherAHostIsRegistered();
                });
        // Subscribed before the query below, so that a host registering in between is not missed.
        bus.connect(kWatcherService, kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                    this, SLOT(HostRegistered()));
        // Once, and waited for, so that a tray already up is known before the first icon.
        const QDBusMessage reply = bus.call(PropertyQuery(), QDBus::Block, kStartQueryMilliseconds);
        // An error reply, such as one for a missing service or a timeout, leaves the answer at no.
        // The property arrives wrapped in a D-Bus variant, hence the two steps to the bool.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_bStatusNotifierHost = reply.arguments().front().value<QDBusVariant>().variant().toBool();
    }

    static QDBusMessage PropertyQuery()
    {
        QDBusMessage query = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                                            QStringLiteral("Get"));
        query << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
        return query;
    }

    // Not waited for: a panel that hangs must not stop the services.
    void AskWhetherAHostIsRegistered()
    {
        auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(PropertyQuery()), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            // Deferred, because the call object is still emitting the signal being handled here.
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            // Only a yes counts. The flag was already cleared before asking, and a host may have
            // registered since, which a late no must not undo.
            if (reply.isValid() && reply.value().variant().toBool())
                SetStatusNotifierHost(true);
        });
    }

    void SetStatusNotifierHost(bool present)
    {
        if (present == m_bStatusNotifierHost)
            return;
        // Set before the call, so that the callback reads the new answer.
        m_bStatusNotifierHost = present;
        m_onChange();
    }

    void WatchX11Selection()
    {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        // There is no X11 display on other platforms such as Wayland; no timer is started then.
        if (x11 == nullptr || x11->display() == nullptr)
            return;
        m_display = x11->display();
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_display));
        // The name is "_NET_SYSTEM_TRAY_S0" for screen 0. False has the atom created if it does
        // not exist yet, so the poll also works when no tray has run so far.
        m_traySelection = XInternAtom(m_display, selection.c_str(), False);
        m_bX11Tray = XGetSelectionOwner(m_display, m_traySelection) != None;
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] {
            const bool present = XGetSelectionOwner(m_display, m_traySelection) != None;
            if (present == m_bX11Tray)
                return;
            m_bX11Tray = present;
            m_onChange();
        });
        poll->start(kX11PollMilliseconds);
    }

    // The longest a watcher that does not answer can hold up the constructor.
    static constexpr int kStartQueryMilliseconds = 2000;

    std::function<void()> m_onChange;
    Display* m_display = nullptr;
    Atom m_traySelection = None;
};

NotificationAreaWatch::NotificationAreaWatch(std::function<void()> onChange)
    : m_watchers(new Watchers(std::move(onChange)))
{
}

NotificationAreaWatch::~NotificationAreaWatch()
{
    // The pointer is null if the application object went first and took its child along; deleting
    // null does nothing.
    delete m_watchers.data();
}

bool NotificationAreaWatch::HasStatusNotifierHost() const
{
    return m_watchers != nullptr && m_watchers->m_bStatusNotifierHost;
}

bool NotificationAreaWatch::HasX11Tray() const
{
    return m_watchers != nullptr && m_watchers->m_bX11Tray;
}

}  // namespace shell

#include "NotificationArea.moc"
