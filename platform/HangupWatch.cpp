#include "platform/HangupWatch.h"

#include <sys/epoll.h>

#include <utility>

namespace platform {

Result<void> HangupWatch::Watch(int fd, EventDispatcher::Callback onHangup)
{
    Reset();
    UniqueFd events(::epoll_create1(EPOLL_CLOEXEC));
    if (events.Get() < 0)
        return Failure::FromErrno();
    // Hang-up and error are always reported; readable bytes are not asked for.
    epoll_event interest{};
    interest.events = EPOLLRDHUP;
    if (::epoll_ctl(events.Get(), EPOLL_CTL_ADD, fd, &interest) != 0)
        return Failure::FromErrno();
    m_events = std::move(events);
    m_watch.Watch(m_events.Get(), std::move(onHangup));
    return {};
}

void HangupWatch::Reset()
{
    m_watch.Reset();
    m_events = UniqueFd();
}

}  // namespace platform
