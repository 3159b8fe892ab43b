// Drives our read watches from Qt's event loop, so that modal dialogs, message boxes and menus
// keep serving the sockets.
#pragma once

#include <memory>
#include <vector>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/DispatcherBase.h"

namespace platform {

struct QtWatch {
    std::unique_ptr<QSocketNotifier> notifier;
    EventDispatcher::Callback callback;
    bool running = false;
};

struct QtTimer {
    std::unique_ptr<QTimer> timer;
    EventDispatcher::Callback callback;
};

// Installs itself as the current dispatcher for its lifetime.
class QtEventDispatcher final : public DispatcherBase<QtWatch, QtTimer> {
public:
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
    void Activate(WatchId id);
    // Enables or disables the notifiers on `fd` after whether a wait holds them.
    void UpdateHeld(int fd);
    void FireTimer(TimerId id);

    std::vector<QEventLoop*> m_waitLoops;  // the loops of the waits in progress, innermost last
};

}  // namespace platform
