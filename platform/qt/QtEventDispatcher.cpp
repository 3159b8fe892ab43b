/*
 * Maps read watches to QSocketNotifier objects and timers to single-shot QTimer objects, both kept
 * under ids. Qt's signals carry only the id, and Activate and FireTimer look it up again, so a
 * signal for a removed entry does nothing. WaitWritable runs a nested loop in which other watches
 * and timers go on firing, while Hold, Release and UpdateHeld keep the read notifiers on its own
 * descriptor quiet. CancelWaits makes the waits in progress fail.
 */
#include "platform/qt/QtEventDispatcher.h"

#include <QTimer>

#include "platform/NestedLoop.h"

namespace platform {

EventDispatcher::WatchId QtEventDispatcher::AddReadWatch(int fd, Callback onReadable)
{
    const WatchId id = NextId();
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, id] { Activate(id); });
    // A watch added during a wait on the same descriptor starts disabled; UpdateHeld enables it
    // when the hold ends.
    if (IsHeld(fd))
        notifier->setEnabled(false);
    m_watches.emplace(id, QtWatch{std::move(notifier), std::move(onReadable)});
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
        // A nested loop (a message box) inside this descriptor's own callback: the bytes it
        // reports are not read yet, so it must not call again until the callback is done.
        found->second.notifier->setEnabled(false);
        return;
    }
    found->second.running = true;
    // A copy is called because the callback may remove its own watch, which destroys the stored
    // one. For the same reason the entry is looked up again afterwards.
    Callback callback = found->second.callback;
    callback();
    found = m_watches.find(id);
    if (found == m_watches.end())
        return;
    found->second.running = false;
    // UpdateHeld skips a running watch, so a notifier that was disabled during the callback is
    // enabled again here, unless a wait still holds the descriptor.
    if (!found->second.notifier->isEnabled() && !IsHeld(static_cast<int>(found->second.notifier->socket())))
        found->second.notifier->setEnabled(true);
}

void QtEventDispatcher::UpdateHeld(int fd)
{
    const bool held = IsHeld(fd);
    for (auto& [id, watch] : m_watches) {
        if (!watch.running && watch.notifier->socket() == fd)
            watch.notifier->setEnabled(!held);
    }
}

void QtEventDispatcher::CancelWaits()
{
    m_bCancelled = true;
    // An outer exec() returns only after the loops nested inside it have returned, so the waits
    // unwind from the innermost outwards.
    for (QEventLoop* loop : m_waitLoops)
        loop->quit();
}

bool QtEventDispatcher::WaitWritable(int fd, std::chrono::milliseconds timeout)
{
    if (m_bCancelled)
        return false;
    // A descriptor that is writable already needs no nested loop, so no other callback runs in
    // that case.
    if (PollWritable(fd, std::chrono::milliseconds(0)))
        return true;
    // Hold comes before UpdateHeld, which reads the held state; Release and UpdateHeld below
    // follow the same order.
    Hold(fd);
    UpdateHeld(fd);
    bool writable = false;
    {
        QEventLoop loop;
        QSocketNotifier writeNotifier(fd, QSocketNotifier::Write);
        QObject::connect(&writeNotifier, &QSocketNotifier::activated, &loop, [&] {
            // Level-triggered: inside a nested wait it would fire again at every turn.
            writeNotifier.setEnabled(false);
            writable = true;
            loop.quit();
        });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            writeNotifier.setEnabled(false);
            loop.quit();
        });
        timer.start(static_cast<int>(timeout.count()));
        m_waitLoops.push_back(&loop);
        const NestedLoop open([this] { CancelWaits(); });
        loop.exec();
        // Nested waits finish before this exec() returns, so the last element is this wait's own
        // loop.
        m_waitLoops.pop_back();
    }
    Release(fd);
    UpdateHeld(fd);
    // A timeout leaves writable false, and a cancelled wait fails even if the descriptor became
    // writable meanwhile.
    return writable && !m_bCancelled;
}

}  // namespace platform
