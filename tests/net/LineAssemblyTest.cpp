// How received bytes become lines: each arrival is written into a socket pair and handed to
// the conversation by one OnReceive, so every test decides exactly where the arrivals are cut.
#include <gtest/gtest.h>

#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "TestConversation.h"
#include "net/ConvEvents.h"
#include "net/LineBuffer.h"
#include "support/EventHarness.h"
#include "support/SocketPairPeer.h"

using namespace std::string_literals;
using testsupport::Notice;

namespace {

constexpr int kPort = kPop3Port;

class LineAssembly : public ::testing::Test {
protected:
    // A fresh conversation on a fresh socket pair (the previous one is dropped).
    void Connect()
    {
        conv = std::make_unique<TestConversation>(kPort);
        Reconnect();
    }
    // The next connection to the same conversation object.
    void Reconnect()
    {
        peer = std::make_unique<testsupport::SocketPairPeer>();
        ASSERT_TRUE(peer->IsOpen());
        peer->AttachTo(*conv);
        ASSERT_TRUE(conv->IsBusy());
    }
    std::vector<std::string> ReportedLines() const
    {
        std::vector<std::string> lines;
        for (const Notice& notice : harness.window.Of(WM_CONV_RECEIVED))
            lines.push_back(notice.text);
        return lines;
    }
    void TearDown() override { EXPECT_EQ(harness.window.NullTexts(), 0); }

    testsupport::EventHarness harness;
    std::unique_ptr<TestConversation> conv;
    std::unique_ptr<testsupport::SocketPairPeer> peer;
};

struct ArrivalCase {
    const char* name;
    std::vector<std::string> arrivals;
    std::vector<std::vector<std::string>> linesSoFar;  // after each arrival
};

// A read of nothing into an empty buffer must still be given real storage (memcpy and read
// must never see a null pointer; found by the line-assembly fuzzer).
TEST(LineBuffer, HandsOutStorageEvenForNoBytes)
{
    net::LineBuffer buffer;
    EXPECT_NE(buffer.PrepareAppend(0), nullptr);
    buffer.Commit(0);
    buffer.Append("");
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_FALSE(buffer.PeekLine());
}

TEST_F(LineAssembly, ArrivalsAreCutAtCrLfOnly)
{
    const ArrivalCase cases[] = {
        {"line split over two arrivals", {"EC", "HO a\r\n"}, {{}, {"ECHO a"}}},
        {"CR and LF in different arrivals", {"ECHO a\r", "\nECHO b\r\n"}, {{}, {"ECHO a", "ECHO b"}}},
        {"LF or CR alone is part of the line", {"ECHO a\n", "b\rc", "\r\n"}, {{}, {}, {"ECHO a\nb\rc"}}},
        {"CR CR LF ends after the second CR", {"ECHO a\r\r\n"}, {{"ECHO a\r"}}},
        {"empty lines", {"\r\n\r\n"}, {{"", ""}}},
        {"zero bytes are ordinary bytes", {"ECHO a\0b\r\n\0\r\n"s, "\0"s, "z\r\n"}, {{"ECHO a\0b"s, "\0"s}, {"ECHO a\0b"s, "\0"s}, {"ECHO a\0b"s, "\0"s, "\0z"s}}},
        {"a refused line is offered again with the next arrival",
         {"HOLD\r\nECHO a\r\n", "ECHO b\r\n"},
         {{"HOLD"}, {"HOLD", "HOLD", "ECHO a", "ECHO b"}}},
        {"an arrival without a line hands nothing over", {"ECHO a"}, {{}}},
    };
    for (const ArrivalCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness.window.Clear();
        Connect();
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            peer->Feed(*conv, c.arrivals[i]);
            EXPECT_EQ(conv->Lines(), c.linesSoFar[i]) << "after arrival " << i;
        }
        // Every line handed over was reported first, the empty one as "". A notice carries
        // zero-terminated text, so a report ends at the line's first zero byte.
        std::vector<std::string> reported;
        for (const std::string& line : c.linesSoFar.back())
            reported.push_back(line.substr(0, line.find('\0')));
        EXPECT_EQ(ReportedLines(), reported);
        EXPECT_TRUE(conv->IsBusy());
    }
}

TEST_F(LineAssembly, EachLineIsAnsweredBeforeTheNextIsHandedOver)
{
    Connect();
    peer->Feed(*conv, "ECHO a\r\nECHO b\r\nECHO c\r\n");

    const std::vector<Notice> expected = {
        {WM_CONV_RECEIVED, kPort, "ECHO a"}, {WM_CONV_SENT, kPort, "a\r\n"},
        {WM_CONV_RECEIVED, kPort, "ECHO b"}, {WM_CONV_SENT, kPort, "b\r\n"},
        {WM_CONV_RECEIVED, kPort, "ECHO c"}, {WM_CONV_SENT, kPort, "c\r\n"},
    };
    EXPECT_EQ(harness.window.Notices(), expected);
    EXPECT_EQ(peer->Drain(), "a\r\nb\r\nc\r\n");
}

TEST_F(LineAssembly, SameBytesCutAnywhereGiveTheSameLines)
{
    const std::string stream = "ECHO one\r\n\r\nECHO a\nb\r\n\0zero\0\r\nECHO c\r\r\nECHO rest"s;
    const std::vector<std::string> lines = {"ECHO one", "", "ECHO a\nb", "\0zero\0"s, "ECHO c\r", "ECHO rest"};
    const std::string replies = "one\r\na\nb\r\nc\r\r\nrest\r\n";

    // Every cut into two arrivals, then one byte per arrival.
    for (std::size_t cut = 0; cut <= stream.size() + 1; ++cut) {
        SCOPED_TRACE(cut <= stream.size() ? "cut at " + std::to_string(cut) : "one byte per arrival"s);
        Connect();
        if (cut <= stream.size()) {
            peer->Feed(*conv, stream.substr(0, cut));
            peer->Feed(*conv, stream.substr(cut));
        } else {
            for (char byte : stream)
                peer->Feed(*conv, std::string(1, byte));
        }
        // The rest without CR LF waited for its line end.
        peer->Feed(*conv, "\r\n");
        EXPECT_EQ(conv->Lines(), lines);
        EXPECT_EQ(peer->Drain(), replies);
    }
}

TEST_F(LineAssembly, PendingTextIsDroppedWhenThePeerCloses)
{
    Connect();
    peer->Feed(*conv, "ECHO par");
    peer->Close();
    ASSERT_TRUE(harness.RunUntil([&] { return !conv->IsBusy(); }));
    EXPECT_EQ(harness.window.Notices(), (std::vector<Notice>{{WM_CONV_DISCONNECTED, kPort, ""}}));

    Reconnect();
    peer->Feed(*conv, "ECHO b\r\n");
    EXPECT_EQ(conv->Lines(), (std::vector<std::string>{"ECHO b"}));
    EXPECT_EQ(peer->Drain(), "b\r\n");
}

TEST_F(LineAssembly, NothingIsHandedOverAfterTheProtocolClosed)
{
    Connect();
    peer->Feed(*conv, "ECHO a\r\nQUIT\r\nECHO b\r\nECHO par");

    EXPECT_EQ(conv->Lines(), (std::vector<std::string>{"ECHO a", "QUIT"}));
    const std::vector<Notice> expected = {
        {WM_CONV_RECEIVED, kPort, "ECHO a"}, {WM_CONV_SENT, kPort, "a\r\n"},
        {WM_CONV_RECEIVED, kPort, "QUIT"},   {WM_CONV_SENT, kPort, "+OK bye\r\n"},
        {WM_CONV_DISCONNECTED, kPort, ""},
    };
    EXPECT_EQ(harness.window.Notices(), expected);
    EXPECT_EQ(peer->Drain(), "a\r\n+OK bye\r\n");
    EXPECT_TRUE(peer->ConvClosed());

    // The rest of that arrival does not leak into the next connection.
    Reconnect();
    peer->Feed(*conv, "tial\r\nECHO c\r\n");
    EXPECT_EQ(conv->Lines(), (std::vector<std::string>{"ECHO a", "QUIT", "tial", "ECHO c"}));
    EXPECT_EQ(peer->Drain(), "c\r\n");
}

// Heap bytes in use, large blocks included.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(LineAssembly, PendingTextWithoutLineEndIsBounded)
{
    constexpr std::size_t kMax = CConvSocket::kMaxPendingBytes;
    std::string shortLines;
    while (shortLines.size() < 3 * kMax)
        shortLines += "NOTE 0123456789\r\n";  // no reply: nobody reads the peer meanwhile
    struct BoundCase {
        const char* name;
        std::string bytes;
        bool closed;
    };
    const BoundCase cases[] = {
        {"exactly the bound waits for its line end", std::string(kMax, 'a'), false},
        {"one byte over the bound ends the conversation", std::string(kMax + 1, 'a'), true},
        {"zero bytes count like any other", std::string(kMax + 1, '\0'), true},
        {"many short lines are not one long one", shortLines, false},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        harness.window.Clear();
        const std::size_t heapBefore = HeapInUse();

        const std::size_t written = peer->Feed(*conv, c.bytes);

        EXPECT_EQ(!conv->IsBusy(), c.closed);
        if (!c.closed) {
            EXPECT_EQ(written, c.bytes.size());
            EXPECT_TRUE(harness.window.Of(WM_CONV_ERROR).empty());
            continue;
        }
        const std::vector<Notice> endOfConversation = {
            {WM_CONV_ERROR, kPort, "Line too long"},
            {WM_CONV_DISCONNECTED, kPort, ""},
        };
        EXPECT_EQ(harness.window.Notices(), endOfConversation);
        EXPECT_TRUE(conv->Lines().empty());
        // The megabyte of pending text is given back, not kept for the rest of the run.
        EXPECT_LT(HeapInUse(), heapBefore + kMax / 4);
        peer->Drain();
        EXPECT_TRUE(peer->ConvClosed());

        Reconnect();
        peer->Feed(*conv, "ECHO next\r\n");
        EXPECT_EQ(conv->Lines(), (std::vector<std::string>{"ECHO next"}));
    }
}

}  // namespace
