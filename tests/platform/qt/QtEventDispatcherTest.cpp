// The desktop loop's waits for a send.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "platform/PollDispatcher.h"
#include "platform/qt/QtEventDispatcher.h"
#include "support/SendWaitChecks.h"

TEST(QtEventDispatcherWait, HoldsOnlyTheWaitingDescriptor)
{
    platform::QtEventDispatcher dispatcher;
    testsupport::CheckSendWaitRules(dispatcher, [](auto done) {
        const QDeadlineTimer deadline(10'000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    });
}

TEST(EventDispatchers, EachIsCurrentForItsLifetimeAndGivesThePreviousOneBack)
{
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
