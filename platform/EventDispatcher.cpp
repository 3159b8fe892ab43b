/*
 * Keeps the current dispatcher in one global pointer and ties watches and timers to the objects
 * that own them. FdWatch and Timer remember the dispatcher they registered with, and a null
 * m_dispatcher means nothing is registered.
 */
#include "platform/EventDispatcher.h"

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

void FdWatch::Watch(int fd, EventDispatcher::Callback onReady)
{
    Reset();
    m_dispatcher = EventDispatcher::Current();
    if (m_dispatcher != nullptr)
        m_id = m_dispatcher->AddWatch(fd, m_readiness, std::move(onReady));
}

void FdWatch::Reset()
{
    // The remembered pointer is only compared, not followed, unless it is still current, because
    // that dispatcher may be gone by now.
    if (m_dispatcher != nullptr && EventDispatcher::Current() == m_dispatcher)
        m_dispatcher->RemoveWatch(m_id);
    m_dispatcher = nullptr;
    m_id = 0;
}

void Timer::Start(std::chrono::milliseconds delay, EventDispatcher::Callback onTimeout)
{
    // Stored before the restart, since the pending lambda reads m_callback when it fires.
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
        // Moved to a local so that a Start inside the callback cannot overwrite the function being
        // run.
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
