// Delivery of conversation event notices to the main window.
#include <gtest/gtest.h>

#include <vector>

#include "TestConversation.h"
#include "net/ConvEvents.h"
#include "support/EventHarness.h"
#include "support/SocketPairPeer.h"

using testsupport::Notice;

namespace {

// Sends notices through ReportConvEvent and compares what a recording main window holds as soon as
// the call returns, with no turn of the event loop in between. Later tests swap the window, remove
// it, and finally run with no harness at all. Without a receiver the notice is dropped and the
// caller carries on.
TEST(ConvEvents, NoticeIsHandledBeforeReportReturns)
{
    testsupport::EventHarness harness;
    struct Row {
        UINT message;
        int port;
        const char* text;
        const char* delivered;
    };
    const Row rows[] = {
        {WM_CONV_CONNECTED, kSmtpPort, "127.0.0.1", "127.0.0.1"},
        {WM_CONV_DISCONNECTED, kPop3Port, "", ""},
        {WM_CONV_ERROR, kSmtpPort, "Can't get peer name\n", "Can't get peer name\n"},
        {WM_CONV_TRACE, kPop3Port, nullptr, ""},  // a missing text still arrives as ""
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delivered);
        // Emptied for each row, so the comparison below demands exactly one notice per call.
        harness.window.Clear();
        ReportConvEvent(row.message, row.port, row.text);
        EXPECT_EQ(harness.window.Notices(), (std::vector<Notice>{{row.message, row.port, row.delivered}}));
    }
    EXPECT_EQ(harness.window.NullTexts(), 0);
}

TEST(ConvEvents, MainWindowIsLookedUpAtEachNotice)
{
    testsupport::EventHarness harness;
    testsupport::RecordingWindow other;

    ReportConvEvent(WM_CONV_TRACE, kSmtpPort, "first");
    // The first window stays alive, so a remembered pointer would show up as "second" in the wrong
    // list.
    harness.app.SetMainWindow(&other);
    ReportConvEvent(WM_CONV_TRACE, kSmtpPort, "second");

    EXPECT_EQ(harness.window.Notices(), (std::vector<Notice>{{WM_CONV_TRACE, kSmtpPort, "first"}}));
    EXPECT_EQ(other.Notices(), (std::vector<Notice>{{WM_CONV_TRACE, kSmtpPort, "second"}}));
}

TEST(ConvEvents, WithoutMainWindowNoticesAreDroppedAndConversationGoesOn)
{
    testsupport::EventHarness harness;
    harness.app.SetMainWindow(nullptr);  // as during shutdown, after the log window has gone

    TestConversation conv(kPop3Port);
    testsupport::SocketPairPeer peer;
    peer.AttachTo(conv);
    conv.Greet(0);
    // Both lines are still answered and QUIT still closes, although each report on the way finds
    // no window.
    peer.Feed(conv, "ECHO a\r\nQUIT\r\n");

    EXPECT_EQ(peer.Drain(), std::string(TestConversation::kGreeting) + "a\r\n+OK bye\r\n");
    EXPECT_TRUE(peer.ConvClosed());
    EXPECT_TRUE(harness.window.Notices().empty());
}

TEST(ConvEvents, WithoutApplicationNoticesAreDropped)
{
    // Passes by returning, as there is nothing to record the notice.
    ReportConvEvent(WM_CONV_ERROR, kSmtpPort, "nobody listens");
}

}  // namespace
