// The poll loop's waits for a send.
#include <gtest/gtest.h>

#include "platform/PollDispatcher.h"
#include "support/SendWaitChecks.h"

TEST(PollDispatcherWait, HoldsOnlyTheWaitingDescriptor)
{
    platform::PollDispatcher loop;
    testsupport::CheckSendWaitRules(loop, [&](auto done) { return loop.RunUntil(done, std::chrono::seconds(10)); });
}
