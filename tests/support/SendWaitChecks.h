// What every dispatcher's WaitWritable must do, checked the same way on each: only the waiting
// descriptor's read watches are held, everything else runs inside the wait, a wait inside a wait
// unwinds in order, and CancelWaits ends every wait at once.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/EventDispatcher.h"

namespace testsupport {

// A connected pair whose `near` end cannot take another byte until `far` is drained.
class FullPair {
public:
    FullPair()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        near = ends[0];
        far = ends[1];
        const std::string block(4096, 'x');
        while (::send(near, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    }
    ~FullPair()
    {
        ::close(near);
        ::close(far);
    }
    FullPair(const FullPair&) = delete;
    FullPair& operator=(const FullPair&) = delete;

    void Drain() const
    {
        char buffer[65536];
        while (::read(far, buffer, sizeof buffer) > 0) {
        }
    }
    // Makes `near` readable.
    void Poke() const { ASSERT_EQ(::write(far, "!", 1), 1); }
    void TakePoke() const
    {
        char byte;
        [[maybe_unused]] auto ignored = ::read(near, &byte, 1);
    }

    int near = -1;
    int far = -1;
};

// `spin(predicate)` runs the dispatcher's own loop until the predicate holds (bounded).
template <class Spin>
void CheckSendWaitRules(platform::EventDispatcher& dispatcher, Spin spin)
{
    using namespace std::chrono_literals;
    std::vector<std::string> events;

    {
        SCOPED_TRACE("only the waiting descriptor is held");
        FullPair waiting, other;
        platform::ReadWatch waitingWatch, otherWatch;
        waitingWatch.Watch(waiting.near, [&] {
            waiting.TakePoke();
            events.push_back("waiting read");
        });
        otherWatch.Watch(other.near, [&] {
            other.TakePoke();
            events.push_back("other read");
            waiting.Drain();  // the peer of the wait reads: the wait can end
        });
        platform::Timer timer;
        timer.Start(0ms, [&] {
            events.push_back("timer");
            other.Poke();
        });
        waiting.Poke();

        EXPECT_TRUE(dispatcher.WaitWritable(waiting.near, 10s));
        EXPECT_EQ(events, (std::vector<std::string>{"timer", "other read"}));
        EXPECT_TRUE(spin([&] { return events.size() == 3; }));
        EXPECT_EQ(events.back(), "waiting read") << "the held readiness comes after the wait";
    }

    {
        SCOPED_TRACE("a wait inside a wait");
        events.clear();
        FullPair outer, inner;
        platform::ReadWatch outerWatch, innerWatch;
        outerWatch.Watch(outer.near, [&] {
            outer.TakePoke();
            events.push_back("outer read");
        });
        innerWatch.Watch(inner.near, [&] {
            inner.TakePoke();
            outer.Drain();  // the outer wait could end now, but the inner one is still on
            events.push_back(dispatcher.WaitWritable(inner.near, 200ms) ? "inner writable" : "inner timed out");
        });
        outer.Poke();
        inner.Poke();

        EXPECT_TRUE(dispatcher.WaitWritable(outer.near, 10s));
        EXPECT_EQ(events, (std::vector<std::string>{"inner timed out"}));
        EXPECT_TRUE(spin([&] { return events.size() == 2; }));
        EXPECT_EQ(events.back(), "outer read");
    }

    {
        SCOPED_TRACE("cancelled");
        FullPair waiting, other;
        platform::ReadWatch otherWatch;
        otherWatch.Watch(other.near, [&] {
            other.TakePoke();
            dispatcher.CancelWaits();
        });
        other.Poke();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(dispatcher.WaitWritable(waiting.near, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        waiting.Drain();
        EXPECT_FALSE(dispatcher.WaitWritable(waiting.near, 10s)) << "later waits fail too";
    }
}

}  // namespace testsupport
