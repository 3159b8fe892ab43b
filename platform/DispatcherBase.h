// What the poll loop and the desktop loop's dispatcher have in common: each is the current
// dispatcher for its lifetime and keeps its watches and timers under ids of one sequence.
#pragma once

#include <map>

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

    std::map<WatchId, WatchEntry> m_watches;
    std::map<TimerId, TimerEntry> m_timers;

private:
    int m_nextId = 1;
    EventDispatcher* m_previous;
};

}  // namespace platform
