// A conversation that holds its input for a while (a slow answer on purpose): the lines already
// received wait, nothing is read meanwhile, and the hold ends cleanly however the connection ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestConversation.h"
#include "net/ConvEvents.h"
#include "support/EventHarness.h"
#include "support/SocketPairPeer.h"

using testsupport::Notice;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = kPop3Port;

class HoldInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        conv = std::make_unique<TestConversation>(kPort, Limits());
        ASSERT_TRUE(peer.IsOpen());
        peer.AttachTo(*conv);
    }
    void TearDown() override { EXPECT_EQ(harness.window.NullTexts(), 0); }
    virtual net::ConvLimits Limits() const { return {}; }
    // Runs the loop for a while whatever happens.
    void RunFor(std::chrono::milliseconds time)
    {
        harness.RunUntil([] { return false; }, time);
    }

    testsupport::EventHarness harness;
    std::unique_ptr<TestConversation> conv;
    testsupport::SocketPairPeer peer;
};

TEST_F(HoldInput, LinesWaitUntilTheHoldEndsAndFollowInOrder)
{
    const auto start = Clock::now();
    peer.Feed(*conv, "ECHO a\r\nPAUSE 150\r\nECHO b\r\n");
    EXPECT_EQ(conv->Lines(), (Lines{"ECHO a", "PAUSE 150"}));
    EXPECT_TRUE(conv->IsInputHeld());
    ASSERT_TRUE(peer.Write("ECHO c\r\n"));
    peer.Feed(*conv, "ECHO d\r\n");  // a notification during the hold reads nothing
    RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(conv->Lines(), (Lines{"ECHO a", "PAUSE 150"}));
    EXPECT_EQ(peer.Drain(), "a\r\n");

    ASSERT_TRUE(harness.RunUntil([&] { return conv->Lines().size() == 5; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(conv->Lines(), (Lines{"ECHO a", "PAUSE 150", "ECHO b", "ECHO c", "ECHO d"}));
    EXPECT_EQ(peer.Drain(), "+OK resumed\r\nb\r\nc\r\nd\r\n");
    EXPECT_FALSE(conv->IsInputHeld());
}

TEST_F(HoldInput, AHoldWithoutDelayLetsTheLoopTurnBeforeTheNextLine)
{
    // Arriving through the loop, as in the program: the hold starts inside a read notification.
    ASSERT_TRUE(peer.Write("PAUSE 0\r\nPAUSE 0\r\nECHO a\r\n"));
    const std::vector<Lines> afterEachTurn = {
        {"PAUSE 0"},
        {"PAUSE 0", "PAUSE 0"},
        {"PAUSE 0", "PAUSE 0", "ECHO a"},
    };
    for (const Lines& expected : afterEachTurn) {
        harness.loop.RunOnce(std::chrono::milliseconds(1000));
        EXPECT_EQ(conv->Lines(), expected);
    }
    EXPECT_EQ(peer.Drain(), "+OK resumed\r\n+OK resumed\r\na\r\n");
}

class HoldInputWithIdleLimit : public HoldInput {
protected:
    net::ConvLimits Limits() const override { return {.idle = std::chrono::milliseconds(50)}; }
};

TEST_F(HoldInputWithIdleLimit, TheIdleLimitWaitsForTheHoldToEnd)
{
    peer.Feed(*conv, "PAUSE 300\r\n");
    ASSERT_TRUE(harness.RunUntil([&] { return !conv->IsInputHeld(); }));
    EXPECT_TRUE(harness.window.Of(WM_CONV_TRACE).empty()) << "timed out while the peer waited for us";
    EXPECT_EQ(peer.Drain(), "+OK resumed\r\n");
    // Once the answer is out the peer's silence counts again.
    ASSERT_TRUE(harness.RunUntil([&] { return !conv->IsBusy(); }));
    EXPECT_EQ(harness.window.Of(WM_CONV_TRACE), (std::vector<Notice>{{WM_CONV_TRACE, kPort, "Idle timeout"}}));
}

TEST_F(HoldInput, AConnectionThatEndsDuringTheHoldEndsIt)
{
    // The peer hangs up: its close is seen once the hold is over, and reported once.
    peer.Feed(*conv, "PAUSE 50\r\n");
    peer.Close();
    ASSERT_TRUE(harness.RunUntil([&] { return !conv->IsBusy(); }));
    EXPECT_EQ(harness.window.Of(WM_CONV_DISCONNECTED).size(), 1u);

    // A new connection in the same object: the old hold is gone with the old connection.
    testsupport::SocketPairPeer next;
    next.AttachTo(*conv);
    next.Feed(*conv, "PAUSE 50\r\n");
    testsupport::SocketPairPeer third;
    third.AttachTo(*conv);
    EXPECT_FALSE(conv->IsInputHeld());
    third.Feed(*conv, "ECHO now\r\n");
    EXPECT_EQ(third.Drain(), "now\r\n");
    RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(third.Drain(), "") << "the old hold answered the new peer";

    // The program ends during a hold: nothing runs afterwards.
    third.Feed(*conv, "PAUSE 20\r\n");
    harness.window.Clear();
    conv.reset();
    RunFor(std::chrono::milliseconds(60));
    EXPECT_TRUE(harness.window.Notices().empty());
}

TEST_F(HoldInput, APeerThatHangsUpDuringAPauseEndsItAtOnce)
{
    // Far longer than the loop's patience: only the hang-up can end the conversation in time.
    peer.Feed(*conv, "PAUSE 600000\r\n");
    ASSERT_TRUE(conv->IsInputHeld());
    peer.Close();
    ASSERT_TRUE(harness.RunUntil([&] { return !conv->IsBusy(); }));
    EXPECT_EQ(conv->Lines(), (Lines{"PAUSE 600000"}));
    EXPECT_EQ(harness.window.Of(WM_CONV_TRACE), (std::vector<Notice>{{WM_CONV_TRACE, kPort, "The peer left during the pause"}}));
    EXPECT_EQ(harness.window.Of(WM_CONV_DISCONNECTED).size(), 1u);
}

// A script that pipes its commands and closes its sending half still gets every answer.
TEST_F(HoldInput, APeerThatEndsItsSendingAfterFurtherLinesGetsTheirAnswersAfterThePause)
{
    peer.Feed(*conv, "PAUSE 150\r\nECHO later\r\n");
    ASSERT_TRUE(conv->IsInputHeld());
    peer.CloseSending();
    ASSERT_TRUE(harness.RunUntil([&] { return !conv->IsBusy(); }));
    EXPECT_EQ(conv->Lines(), (Lines{"PAUSE 150", "ECHO later"}));
    EXPECT_EQ(peer.Drain(), "+OK resumed\r\nlater\r\n");
    EXPECT_TRUE(harness.window.Of(WM_CONV_TRACE).empty());
}

}  // namespace
