#include "platform/PollDispatcher.h"

#include <poll.h>
#include <algorithm>
#include <vector>


namespace platform {

EventDispatcher::WatchId PollDispatcher::AddWatch(int fd, Readiness readiness, Callback onReady)
{
    const WatchId id = NextId();
    m_watches.emplace(id, PollWatch{fd, static_cast<short>(readiness == Readiness::Readable ? POLLIN : POLLOUT), std::move(onReady)});
    return id;
}

void PollDispatcher::RemoveWatch(WatchId id)
{
    m_watches.erase(id);
}

EventDispatcher::TimerId PollDispatcher::StartTimer(std::chrono::milliseconds delay, Callback onTimeout)
{
    const TimerId id = NextId();
    m_timers.emplace(id, PollTimer{std::chrono::steady_clock::now() + delay, std::move(onTimeout)});
    return id;
}

void PollDispatcher::StopTimer(TimerId id)
{
    m_timers.erase(id);
}

bool PollDispatcher::RestartTimer(TimerId id, std::chrono::milliseconds delay)
{
    const auto found = m_timers.find(id);
    if (found == m_timers.end())
        return false;
    found->second.due = std::chrono::steady_clock::now() + delay;
    return true;
}

int PollDispatcher::RunDueTimers(std::chrono::steady_clock::time_point now)
{
    int ran = 0;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.due > now) {
            ++it;
            continue;
        }
        Callback callback = std::move(it->second.callback);
        m_timers.erase(it);
        callback();  // may start or stop timers: look again from the start
        ++ran;
        it = m_timers.begin();
    }
    return ran;
}

int PollDispatcher::RunOnce(std::chrono::milliseconds timeout)
{
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, watch] : m_watches) {
        if (watch.running)
            continue;
        fds.push_back({watch.fd, watch.events, 0});
        ids.push_back(id);
    }
    for (const auto& [id, timer] : m_timers) {
        const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(
            timer.due - std::chrono::steady_clock::now());
        timeout = std::max(std::chrono::milliseconds(0), std::min(timeout, untilDue + std::chrono::milliseconds(1)));
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    // Only timers due when the poll returned run in this round: one that a callback starts with
    // no delay waits for the next round, after the descriptors have been looked at again.
    const auto polled = std::chrono::steady_clock::now();
    if (ready <= 0)
        return RunDueTimers(polled);  // timeout, or EINTR: the caller's loop polls again
    int ran = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        // An earlier callback of this round may have removed or replaced this watch.
        auto found = m_watches.find(ids[i]);
        if (found == m_watches.end() || found->second.fd != fds[i].fd || found->second.running)
            continue;
        found->second.running = true;
        Callback callback = found->second.callback;  // the callback may remove its own watch
        callback();
        found = m_watches.find(ids[i]);
        if (found != m_watches.end())
            found->second.running = false;
        ++ran;
    }
    return ran + RunDueTimers(polled);
}

}  // namespace platform
