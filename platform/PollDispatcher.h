// A poll(2) loop of our own: drives the network classes in tests and tools without a desktop.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/DispatcherBase.h"

namespace platform {

struct PollWatch {
    int fd;
    short events;  // POLLIN or POLLOUT
    EventDispatcher::Callback callback;
    bool running = false;  // a nested loop inside the callback does not call it again
};

struct PollTimer {
    std::chrono::steady_clock::time_point due;
    EventDispatcher::Callback callback;
};

// Installs itself as the current dispatcher for its lifetime.
class PollDispatcher final : public DispatcherBase<PollWatch, PollTimer> {
public:
    WatchId AddWatch(int fd, Readiness readiness, Callback onReady) override;
    void RemoveWatch(WatchId id) override;
    TimerId StartTimer(std::chrono::milliseconds delay, Callback onTimeout) override;
    void StopTimer(TimerId id) override;
    bool RestartTimer(TimerId id, std::chrono::milliseconds delay) override;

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
    int RunDueTimers(std::chrono::steady_clock::time_point now);
};

}  // namespace platform
