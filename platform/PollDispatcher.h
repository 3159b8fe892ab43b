// A poll(2) loop of our own: drives the network classes in tests and tools without a desktop.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/DispatcherBase.h"

namespace platform {

struct PollWatch {
    int fd;
    EventDispatcher::Callback callback;
};

struct PollTimer {
    std::chrono::steady_clock::time_point due;
    EventDispatcher::Callback callback;
};

// Installs itself as the current dispatcher for its lifetime.
class PollDispatcher final : public DispatcherBase<PollWatch, PollTimer> {
public:
    WatchId AddReadWatch(int fd, Callback onReadable) override;
    void RemoveWatch(WatchId id) override;
    TimerId StartTimer(std::chrono::milliseconds delay, Callback onTimeout) override;
    void StopTimer(TimerId id) override;
    bool RestartTimer(TimerId id, std::chrono::milliseconds delay) override;
    bool WaitWritable(int fd, std::chrono::milliseconds timeout) override;
    void CancelWaits() override { m_bCancelled = true; }

    // Waits at most `timeout` (less when a timer falls due) for readiness, runs the callbacks of
    // the ready watches, then those of the timers that were due when the wait ended. Returns the
    // number of callbacks run.
    int RunOnce(std::chrono::milliseconds timeout);

    // Runs until `done()` is true or `timeout` has passed; returns done().
    template <class Predicate>
    bool RunUntil(Predicate done, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return done();
            RunOnce(std::min(left, std::chrono::milliseconds(50)));
        }
        return true;
    }

private:
    // One round of RunOnce; `waitFd` (>= 0 while a send waits on it) is polled for writability
    // in the same round, its outcome left in `waitEvents`.
    int Turn(std::chrono::milliseconds timeout, int waitFd, short& waitEvents);
    int RunDueTimers(std::chrono::steady_clock::time_point now);
};

}  // namespace platform
