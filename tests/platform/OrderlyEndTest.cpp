// The orderly end asked for by a signal while a nested loop runs: the code that opened the loop
// gets it back first, whole, and the end follows. Without the put-off the end would free the
// object that opened the loop under its feet (the sanitizer build reports that at once).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/NestedLoop.h"
#include "platform/OrderlyEnd.h"
#include "platform/PollDispatcher.h"
#include "platform/SignalPipe.h"

namespace {

using namespace std::chrono_literals;

// Stands for the main window: it opens a nested loop and uses itself afterwards.
struct Opener {
    std::vector<std::string>& events;
    std::string name;

    void ShowBox()
    {
        platform::MessageBox("Warning Mail directory not found.");
        events.push_back(name + " went on after the box");
    }
};

TEST(OrderlyEnd, ASignalInsideANestedLoopEndsOnceTheLoopHasReturned)
{
    platform::PollDispatcher loop;
    std::vector<std::string> events;
    const auto presenter = platform::SetMessageBoxPresenter([&](const std::string&) {
        bool closed = false;
        const platform::NestedLoop open([&] { closed = true; });
        loop.RunUntil([&] { return closed; }, 10s);
        events.push_back(closed ? "box closed" : "box left open");
    });

    struct OpenCase {
        const char* name;
        void (*open)(Opener& opener);
        std::vector<std::string> beforeTheEnd;
    };
    const OpenCase cases[] = {
        {"message box", [](Opener& o) { o.ShowBox(); }, {"box closed", "opener went on after the box"}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto* opener = new Opener{events, "opener"};
        platform::OrderlyEnd end([&] {
            delete opener;
            events.push_back("ended");
        });
        platform::SignalPipe signalPipe;
        ASSERT_TRUE(signalPipe.Install());
        platform::ReadWatch signalWatch;
        signalWatch.Watch(signalPipe.ReadFd(), [&] {
            signalPipe.Drain();
            end.Request();
        });
        platform::Timer signalSoon;
        signalSoon.Start(10ms, [] { ::raise(SIGTERM); });

        const auto started = std::chrono::steady_clock::now();
        c.open(*opener);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(events, c.beforeTheEnd);

        EXPECT_TRUE(loop.RunUntil([&] { return !events.empty() && events.back() == "ended"; }, 5s));
    }
    platform::SetMessageBoxPresenter(presenter);
}

}  // namespace
