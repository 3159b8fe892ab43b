// Which notification areas the desktop has right now, and a call whenever that changes: a panel
// that starts after the program, or goes away and comes back. Two kinds are told apart, as Qt's
// tray icon tells them apart: a StatusNotifierItem host on the session bus (KDE Plasma, GNOME's
// AppIndicator extension, Xfce's status tray, Wayland panels) and an X11 system tray
// (XEmbed, the `_NET_SYSTEM_TRAY_S<screen>` selection).
#pragma once

#include <functional>

#include <QPointer>

namespace shell {

class NotificationAreaWatch {
public:
    // Looks once now, then keeps watching while the object lives; `onChange` runs after each
    // change of either answer.
    explicit NotificationAreaWatch(std::function<void()> onChange);
    ~NotificationAreaWatch();
    NotificationAreaWatch(const NotificationAreaWatch&) = delete;
    NotificationAreaWatch& operator=(const NotificationAreaWatch&) = delete;

    // A StatusNotifierWatcher runs with a host registered: items registered now are shown.
    bool HasStatusNotifierHost() const;
    // The X11 tray selection of the default screen has an owner.
    bool HasX11Tray() const;

private:
    class Watchers;
    // Owned by the application object, so that its D-Bus and timer objects go before it does;
    // once it is gone, both answers are no.
    QPointer<Watchers> m_watchers;
};

}  // namespace shell
