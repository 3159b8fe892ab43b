// Drives our watches from Qt's event loop, so that modal dialogs, message boxes and menus
// keep serving the sockets.
#pragma once

#include <memory>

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
    WatchId AddWatch(int fd, Readiness readiness, Callback onReady) override;
    void RemoveWatch(WatchId id) override;
    TimerId StartTimer(std::chrono::milliseconds delay, Callback onTimeout) override;
    void StopTimer(TimerId id) override;
    bool RestartTimer(TimerId id, std::chrono::milliseconds delay) override;

private:
    void Activate(WatchId id);
    void FireTimer(TimerId id);
};

}  // namespace platform
