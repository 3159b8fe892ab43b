// Drives our read watches from Qt's event loop, so that modal dialogs, message boxes and menus
// keep serving the sockets.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QSocketNotifier>
#include <QTimer>

#include "platform/EventDispatcher.h"

namespace platform {

class QtEventDispatcher final : public EventDispatcher {
public:
    // Installs itself as the current dispatcher for its lifetime.
    QtEventDispatcher();
    ~QtEventDispatcher() override;

    WatchId AddReadWatch(int fd, Callback onReadable) override;
    void RemoveWatch(WatchId id) override;
    TimerId StartTimer(std::chrono::milliseconds delay, Callback onTimeout) override;
    void StopTimer(TimerId id) override;
    bool RestartTimer(TimerId id, std::chrono::milliseconds delay) override;
    // Debian's Qt runs on the glib dispatcher, which ignores ExcludeSocketNotifiers; so every read
    // notifier is disabled for the wait and re-enabled afterwards, while other events go on.
    bool WaitWritable(int fd, std::chrono::milliseconds timeout) override;

private:
    struct Watch {
        std::unique_ptr<QSocketNotifier> notifier;
        Callback callback;
        bool running = false;
    };
    void Activate(WatchId id);
    void SetAllEnabled(bool enabled);
    void FireTimer(TimerId id);
    void RunDeferredTimers();

    std::map<WatchId, Watch> m_watches;
    struct PendingTimer {
        std::unique_ptr<QTimer> timer;
        Callback callback;
    };
    std::map<TimerId, PendingTimer> m_timers;
    std::vector<TimerId> m_deferredTimers;  // fell due while a send waited
    int m_nextId = 1;
    int m_waitDepth = 0;
    EventDispatcher* m_previous;
};

}  // namespace platform
