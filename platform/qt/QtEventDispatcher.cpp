#include "platform/qt/QtEventDispatcher.h"

#include <QEventLoop>
#include <QTimer>

namespace platform {

QtEventDispatcher::QtEventDispatcher() : m_previous(Current())
{
    SetCurrent(this);
}

QtEventDispatcher::~QtEventDispatcher()
{
    SetCurrent(m_previous);
}

EventDispatcher::WatchId QtEventDispatcher::AddReadWatch(int fd, Callback onReadable)
{
    const WatchId id = m_nextId++;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, id] { Activate(id); });
    if (m_waitDepth > 0)
        notifier->setEnabled(false);
    m_watches.emplace(id, Watch{std::move(notifier), std::move(onReadable)});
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
    const TimerId id = m_nextId++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
        if (m_waitDepth > 0)
            m_deferredTimers.push_back(id);
        else
            FireTimer(id);
    });
    timer->start(static_cast<int>(delay.count()));
    m_timers.emplace(id, PendingTimer{std::move(timer), std::move(onTimeout)});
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
    // A timer that fell due during a send's wait and is moved before the wait ends is not due.
    std::erase(m_deferredTimers, id);
    found->second.timer->start(static_cast<int>(delay.count()));
    return true;
}

void QtEventDispatcher::FireTimer(TimerId id)
{
    auto found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    Callback callback = std::move(found->second.callback);
    StopTimer(id);
    callback();
}

void QtEventDispatcher::RunDeferredTimers()
{
    std::vector<TimerId> due;
    due.swap(m_deferredTimers);
    for (const TimerId id : due)
        FireTimer(id);
}

void QtEventDispatcher::Activate(WatchId id)
{
    auto found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    if (found->second.running) {
        // A nested loop (a message box) inside this descriptor's own callback: the bytes it
        // reports are not read yet, so it must not call again until the callback is done.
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
    if (!found->second.notifier->isEnabled() && m_waitDepth == 0)
        found->second.notifier->setEnabled(true);
}

void QtEventDispatcher::SetAllEnabled(bool enabled)
{
    for (auto& [id, watch] : m_watches) {
        if (!watch.running)
            watch.notifier->setEnabled(enabled);
    }
}

bool QtEventDispatcher::WaitWritable(int fd, std::chrono::milliseconds timeout)
{
    if (PollWritable(fd, std::chrono::milliseconds(0)))
        return true;
    if (m_waitDepth++ == 0)
        SetAllEnabled(false);
    bool writable = false;
    {
        QEventLoop loop;
        QSocketNotifier writeNotifier(fd, QSocketNotifier::Write);
        QObject::connect(&writeNotifier, &QSocketNotifier::activated, &loop, [&] {
            writable = true;
            loop.quit();
        });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(timeout.count()));
        loop.exec();
    }
    if (--m_waitDepth == 0) {
        SetAllEnabled(true);
        RunDeferredTimers();
    }
    return writable;
}

}  // namespace platform
