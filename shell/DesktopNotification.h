// The program's one notification on the desktop, over org.freedesktop.Notifications on the
// session bus. Every call is asynchronous: a service that is missing or hangs never holds up the
// program. Each Show replaces the notification still on screen instead of adding one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPointer>

namespace shell {

class DesktopNotification {
public:
    struct Action {
        std::string key;  // "default" is the click on the notification itself
        std::string label;
    };
    struct Handlers {
        // An action of the notification on screen was chosen.
        std::function<void(const std::string& key)> onAction;
        // The notification on screen was closed, by the user, its time out or an action.
        std::function<void()> onClosed;
        // No service took the notification (none runs, or it refused): the summary and body, for
        // another way of telling.
        std::function<void(const std::string& summary, const std::string& body)> onUndelivered;
    };

    DesktopNotification(std::string appName, std::string iconName, Handlers handlers);
    ~DesktopNotification();
    DesktopNotification(const DesktopNotification&) = delete;
    DesktopNotification& operator=(const DesktopNotification&) = delete;

    // Shows the notification, or replaces the one on screen. A Show while the service has not
    // yet answered the last one is sent when it has, the newest text only.
    void Show(const std::string& summary, const std::string& body, const std::vector<Action>& actions);

private:
    class Client;
    // Owned by the application object, so that its D-Bus objects go before it does.
    QPointer<Client> m_client;
};

}  // namespace shell
