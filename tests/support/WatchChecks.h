// What every dispatcher's watches must do, checked the same way on each: a write watch fires
// while its descriptor can take bytes and only then, read and write watches on one descriptor
// are apart, and a watch whose callback opens a nested loop is not called again inside it while
// the other watches go on.
#pragma once

#include <gtest/gtest.h>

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

// `spin(predicate, timeout)` runs the dispatcher's own loop until the predicate holds or the
// timeout has passed, and returns the predicate.
template <class Spin>
void CheckWatchRules(Spin spinFor)
{
    using namespace std::chrono_literals;
    // Long enough for readiness to be delivered, for a check that something does not happen.
    const auto never = [&](auto predicate) { return !spinFor(predicate, 200ms); };
    const auto spin = [&](auto predicate) { return spinFor(predicate, 10s); };
    std::vector<std::string> events;

    {
        SCOPED_TRACE("a write watch fires once there is room, apart from the read watch");
        FullPair pair;
        platform::ReadWatch reading;
        platform::WriteWatch writing;
        reading.Watch(pair.near, [&] {
            pair.TakePoke();
            events.push_back("read");
        });
        writing.Watch(pair.near, [&] {
            events.push_back("writable");
            writing.Reset();  // removed from inside its own callback: it fires no more
        });
        pair.Poke();
        EXPECT_TRUE(spin([&] { return events.size() == 1; }));
        EXPECT_TRUE(never([&] { return events.size() > 1; })) << "a full descriptor is not writable";
        EXPECT_EQ(events, (std::vector<std::string>{"read"}));

        pair.Drain();
        EXPECT_TRUE(spin([&] { return events.size() == 2; }));
        EXPECT_TRUE(never([&] { return events.size() > 2; }));
        EXPECT_EQ(events.back(), "writable");
    }

    {
        SCOPED_TRACE("a nested loop inside a callback");
        events.clear();
        FullPair opener, other;
        platform::ReadWatch openerWatch, otherWatch;
        openerWatch.Watch(opener.near, [&] {
            events.push_back("opener read");
            other.Poke();
            other.Poke();
            // The poke is not taken until the loop returns: the watch must not fire inside it.
            spin([&] { return events.size() >= 3; });
            never([&] { return events.size() > 3; });
            opener.TakePoke();
        });
        otherWatch.Watch(other.near, [&] {
            other.TakePoke();
            events.push_back("other read");
        });
        opener.Poke();
        EXPECT_TRUE(spin([&] { return events.size() >= 3; }));
        EXPECT_TRUE(never([&] { return events.size() > 3; }));
        EXPECT_EQ(events, (std::vector<std::string>{"opener read", "other read", "other read"}));
    }
}

}  // namespace testsupport
