// Drives our read watches from Qt's event loop, so that modal dialogs, message boxes and menus
// keep serving the sockets.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QEventLoop>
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
    // A nested event loop in which the read notifiers on `fd` are disabled (Debian's Qt runs on
    // the glib dispatcher, which has no per-notifier exclusion of its own).
    bool WaitWritable(int fd, std::chrono::milliseconds timeout) override;
    void CancelWaits() override;

private:
    struct Watch {
        std::unique_ptr<QSocketNotifier> notifier;
        Callback callback;
        bool running = false;
    };
    void Activate(WatchId id);
    bool IsHeld(int fd) const;
    // Enables or disables the notifiers on `fd` after whether a wait holds them.
    void UpdateHeld(int fd);
    void FireTimer(TimerId id);

    std::map<WatchId, Watch> m_watches;
    struct PendingTimer {
        std::unique_ptr<QTimer> timer;
        Callback callback;
    };
    std::map<TimerId, PendingTimer> m_timers;
    std::vector<int> m_heldFds;  // one entry per wait in progress, innermost last
    std::vector<QEventLoop*> m_waitLoops;  // the loops of those waits
    bool m_bCancelled = false;
    int m_nextId = 1;
    EventDispatcher* m_previous;
};

}  // namespace platform
