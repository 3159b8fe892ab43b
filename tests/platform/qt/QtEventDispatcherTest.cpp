// The desktop loop's read and write watches.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "platform/PollDispatcher.h"
#include "platform/qt/QtEventDispatcher.h"
#include "support/WatchChecks.h"

// Runs the shared watch rules on the Qt dispatcher, then nests dispatchers of both kinds to check
// that the current one follows their lifetimes like a stack.
TEST(QtEventDispatcherWatch, WritableOnlyWithRoomAndNoCallbackInsideItself)
{
    platform::QtEventDispatcher dispatcher;
    testsupport::CheckWatchRules([](auto done, std::chrono::milliseconds timeout) {
        const QDeadlineTimer deadline(timeout.count());
        // processEvents returns when nothing is pending, so this loop polls until the condition
        // holds or the time is up.
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Asked once more, so that a condition met in the last pass counts even if the deadline
        // has expired.
        return done();
    });
}

TEST(EventDispatchers, EachIsCurrentForItsLifetimeAndGivesThePreviousOneBack)
{
    // Compared with at the end, so the test holds whether or not a dispatcher already exists.
    platform::EventDispatcher* const before = platform::EventDispatcher::Current();
    {
        platform::PollDispatcher outer;
        EXPECT_EQ(platform::EventDispatcher::Current(), &outer);
        {
            platform::QtEventDispatcher inner;
            EXPECT_EQ(platform::EventDispatcher::Current(), &inner);
            {
                platform::PollDispatcher innermost;
                EXPECT_EQ(platform::EventDispatcher::Current(), &innermost);
            }
            EXPECT_EQ(platform::EventDispatcher::Current(), &inner);
        }
        EXPECT_EQ(platform::EventDispatcher::Current(), &outer);
    }
    EXPECT_EQ(platform::EventDispatcher::Current(), before);
}
