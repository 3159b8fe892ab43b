// What the poll loop and the desktop loop's dispatcher have in common: each is the current
// dispatcher for its lifetime, keeps its watches and timers under ids of one sequence, and
// knows which descriptors the send waits in progress hold and whether waits were cancelled.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "platform/EventDispatcher.h"

namespace platform {

// `WatchEntry` and `TimerEntry` are what the dispatcher keeps for one watch and one timer.
template <class WatchEntry, class TimerEntry>
class DispatcherBase : public EventDispatcher {
public:
    DispatcherBase(const DispatcherBase&) = delete;
    DispatcherBase& operator=(const DispatcherBase&) = delete;

protected:
    DispatcherBase() : m_previous(Current()) { SetCurrent(this); }
    // The previous dispatcher is current again before the entries go: an owner that a callback
    // holds and that removes its watch on the way out then leaves these maps alone.
    ~DispatcherBase() override { SetCurrent(m_previous); }

    // Watches and timers share one sequence, so no id ever names both.
    int NextId() { return m_nextId++; }

    bool IsHeld(int fd) const { return std::find(m_heldFds.begin(), m_heldFds.end(), fd) != m_heldFds.end(); }
    // A wait on `fd` begins or ends; waits nest, and one descriptor may be held more than once.
    void Hold(int fd) { m_heldFds.push_back(fd); }
    void Release(int fd) { m_heldFds.erase(std::find(m_heldFds.begin(), m_heldFds.end(), fd)); }

    std::map<WatchId, WatchEntry> m_watches;
    std::map<TimerId, TimerEntry> m_timers;
    bool m_bCancelled = false;

private:
    std::vector<int> m_heldFds;  // one entry per wait in progress, innermost last
    int m_nextId = 1;
    EventDispatcher* m_previous;
};

}  // namespace platform
