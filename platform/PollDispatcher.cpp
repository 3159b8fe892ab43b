#include "platform/PollDispatcher.h"

#include <cerrno>
#include <poll.h>
#include <vector>

namespace platform {

PollDispatcher::PollDispatcher() : m_previous(Current())
{
    SetCurrent(this);
}

PollDispatcher::~PollDispatcher()
{
    SetCurrent(m_previous);
}

EventDispatcher::WatchId PollDispatcher::AddReadWatch(int fd, Callback onReadable)
{
    const WatchId id = m_nextId++;
    m_watches.emplace(id, Watch{fd, std::move(onReadable)});
    return id;
}

void PollDispatcher::RemoveWatch(WatchId id)
{
    m_watches.erase(id);
}

bool PollDispatcher::WaitWritable(int fd, std::chrono::milliseconds timeout)
{
    return PollWritable(fd, timeout);
}

int PollDispatcher::RunOnce(std::chrono::milliseconds timeout)
{
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, watch] : m_watches) {
        fds.push_back({watch.fd, POLLIN, 0});
        ids.push_back(id);
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (ready <= 0)
        return 0;  // timeout, or EINTR: the caller's loop polls again
    int ran = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        // An earlier callback of this round may have removed or replaced this watch.
        auto found = m_watches.find(ids[i]);
        if (found == m_watches.end() || found->second.fd != fds[i].fd)
            continue;
        Callback callback = found->second.callback;  // the callback may remove its own watch
        callback();
        ++ran;
    }
    return ran;
}

}  // namespace platform
