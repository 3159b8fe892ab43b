// The desktop loop's waits for a send.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "platform/qt/QtEventDispatcher.h"
#include "support/SendWaitChecks.h"

TEST(QtEventDispatcherWait, HoldsOnlyTheWaitingDescriptor)
{
    platform::QtEventDispatcher dispatcher;
    testsupport::CheckSendWaitRules(dispatcher, [](auto done) {
        const QDeadlineTimer deadline(10'000);
        // Each turn handles events for at most 50 ms, and the ten second deadline turns a wait
        // that never finishes into a failed check.
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    });
}
