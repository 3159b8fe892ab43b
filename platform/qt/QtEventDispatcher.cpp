#include "platform/qt/QtEventDispatcher.h"

#include <QTimer>

namespace platform {

EventDispatcher::WatchId QtEventDispatcher::AddWatch(int fd, Readiness readiness, Callback onReady)
{
    const WatchId id = NextId();
    auto notifier = std::make_unique<QSocketNotifier>(
        fd, readiness == Readiness::Readable ? QSocketNotifier::Read : QSocketNotifier::Write);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, id] { Activate(id); });
    m_watches.emplace(id, QtWatch{std::move(notifier), std::move(onReady)});
    return id;
}

void QtEventDispatcher::RemoveWatch(WatchId id)
{
    auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    // The watch may be removed from inside its own notifier's signal: let Qt delete it later.
    QSocketNotifier* notifier = found->second.notifier.release();
    notifier->setEnabled(false);
    notifier->deleteLater();
    m_watches.erase(found);
}

EventDispatcher::TimerId QtEventDispatcher::StartTimer(std::chrono::milliseconds delay, Callback onTimeout)
{
    const TimerId id = NextId();
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id] { FireTimer(id); });
    timer->start(static_cast<int>(delay.count()));
    m_timers.emplace(id, QtTimer{std::move(timer), std::move(onTimeout)});
    return id;
}

void QtEventDispatcher::StopTimer(TimerId id)
{
    auto found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    // The timer may be stopped from inside its own signal: let Qt delete it later.
    QTimer* timer = found->second.timer.release();
    timer->stop();
    timer->deleteLater();
    m_timers.erase(found);
}

bool QtEventDispatcher::RestartTimer(TimerId id, std::chrono::milliseconds delay)
{
    const auto found = m_timers.find(id);
    if (found == m_timers.end())
        return false;
    found->second.timer->start(static_cast<int>(delay.count()));
    return true;
}

void QtEventDispatcher::FireTimer(TimerId id)
{
    auto found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    // The callback is moved out and the entry erased before the call, so the callback can start
    // new timers freely. Its own id is already gone: RestartTimer on it returns false.
    Callback callback = std::move(found->second.callback);
    StopTimer(id);
    callback();
}

void QtEventDispatcher::Activate(WatchId id)
{
    auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    if (found->second.running) {
        // A nested loop (a message box) inside this watch's own callback: the readiness it
        // reports is not taken yet, so it must not call again until the callback is done.
        found->second.notifier->setEnabled(false);
        return;
    }
    found->second.running = true;
    Callback callback = found->second.callback;
    callback();
    found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    found->second.running = false;
    if (!found->second.notifier->isEnabled())
        found->second.notifier->setEnabled(true);
}

}  // namespace platform
