/*
 * Keeps the current dispatcher in one global, with which ReadWatch and Timer register. Both
 * remember the dispatcher they used and call it again only while it is still the current one,
 * since it may be gone by then. PollWritable needs none of this and works on the descriptor alone.
 */
#include "platform/EventDispatcher.h"

#include <cerrno>
#include <poll.h>
#include <utility>

namespace platform {
namespace {

EventDispatcher* g_current = nullptr;

}  // namespace

EventDispatcher* EventDispatcher::Current()
{
    return g_current;
}

void EventDispatcher::SetCurrent(EventDispatcher* dispatcher)
{
    g_current = dispatcher;
}

bool PollWritable(int fd, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The deadline is fixed, so retries do not lengthen the wait: after a signal 200 ms into
        // 500, at most 300 remain. With none left, poll still checks once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0)
            return (entry.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready == 0)
            return false;
        // A signal (our shutdown signals) interrupts the wait: wait on for the time left.
        if (errno == EINTR)
            continue;
        return false;
    }
}

void ReadWatch::Watch(int fd, EventDispatcher::Callback onReadable)
{
    Reset();
    m_dispatcher = EventDispatcher::Current();
    if (m_dispatcher != nullptr)
        m_id = m_dispatcher->AddReadWatch(fd, std::move(onReadable));
}

void ReadWatch::Reset()
{
    if (m_dispatcher != nullptr && EventDispatcher::Current() == m_dispatcher)
        m_dispatcher->RemoveWatch(m_id);
    m_dispatcher = nullptr;
    m_id = 0;
}

void Timer::Start(std::chrono::milliseconds delay, EventDispatcher::Callback onTimeout)
{
    // The pending timer's lambda reads m_callback only when it fires, so a restart needs just the
    // new delay. Stop must leave m_callback alone, as it runs after this line.
    m_callback = std::move(onTimeout);
    if (m_dispatcher != nullptr && EventDispatcher::Current() == m_dispatcher && m_dispatcher->RestartTimer(m_id, delay))
        return;
    Stop();
    m_dispatcher = EventDispatcher::Current();
    if (m_dispatcher == nullptr)
        return;
    // The callback forgets the timer first, so that it may start it again or destroy its owner.
    m_id = m_dispatcher->StartTimer(delay, [this] {
        m_dispatcher = nullptr;
        m_id = 0;
        // Moved to a local because the call may destroy this Timer or replace m_callback; no
        // member is used afterwards.
        const EventDispatcher::Callback callback = std::move(m_callback);
        callback();
    });
}

void Timer::Stop()
{
    if (m_dispatcher != nullptr && EventDispatcher::Current() == m_dispatcher)
        m_dispatcher->StopTimer(m_id);
    m_dispatcher = nullptr;
    m_id = 0;
}

}  // namespace platform
