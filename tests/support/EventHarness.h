// What a network test needs around the code under test: the one application object with a
// recording main window, and a poll loop installed as the current dispatcher. At most one
// harness may exist at a time (one application object per process).
#pragma once

#include <chrono>

#include "platform/PollDispatcher.h"
#include "platform/Window.h"
#include "support/RecordingWindow.h"

namespace testsupport {

// Generous: the loops below end as soon as their condition holds, so only a fault waits this long.
inline constexpr std::chrono::milliseconds kPatience{10'000};

struct EventHarness {
    EventHarness() { app.SetMainWindow(&window); }
    ~EventHarness() { app.SetMainWindow(nullptr); }
    EventHarness(const EventHarness&) = delete;
    EventHarness& operator=(const EventHarness&) = delete;

    template <class Predicate>
    bool RunUntil(Predicate done, std::chrono::milliseconds timeout = kPatience)
    {
        return loop.RunUntil(done, timeout);
    }

    platform::Application app;
    RecordingWindow window;
    platform::PollDispatcher loop;
};

}  // namespace testsupport
