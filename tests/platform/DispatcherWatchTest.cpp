// The poll loop's read and write watches.
#include <gtest/gtest.h>

#include "platform/PollDispatcher.h"
#include "support/WatchChecks.h"

TEST(PollDispatcherWatch, WritableOnlyWithRoomAndNoCallbackInsideItself)
{
    platform::PollDispatcher loop;
    testsupport::CheckWatchRules([&](auto done, std::chrono::milliseconds timeout) { return loop.RunUntil(done, timeout); });
}
