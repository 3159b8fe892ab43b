// A protocol service on a free loopback port, in a fresh working directory with a store of its
// own, and a client that reads its replies line by line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/MailStore.h"
#include "mail/ScratchDirectory.h"
#include "net/ListenSocket.h"
#include "support/EventHarness.h"
#include "support/FreePort.h"
#include "support/LoopbackClient.h"

namespace prototest {

// One connection to the service. Replies are taken in order: each call consumes what it returns.
class Peer {
public:
    explicit Peer(testsupport::EventHarness& harness) : m_harness(harness) {}

    bool Connect(std::uint16_t port) { return m_client.Connect(port); }
    bool Connect(testsupport::Loopback family, std::uint16_t port) { return m_client.Connect(family, port); }
    bool ConnectFrom(const char* source, std::uint16_t port) { return m_client.ConnectFrom(source, port); }
    // Takes what has arrived without waiting: true when a whole reply line waits.
    bool HasLine()
    {
        m_client.Pump();
        return m_client.HasLine();
    }
    // Sends in pieces, letting the service read between them: one thread runs both ends, so
    // a send larger than the socket buffers would otherwise wait for a reader that never runs.
    bool Send(std::string_view bytes)
    {
        constexpr std::size_t kPiece = 16 * 1024;
        while (!bytes.empty()) {
            const std::string_view piece = bytes.substr(0, kPiece);
            if (!m_client.Send(piece))
                return false;
            bytes.remove_prefix(piece.size());
            m_harness.loop.RunOnce(std::chrono::milliseconds(0));
        }
        return true;
    }

    // The next reply line with its CR LF; what has come so far when none completes in time.
    std::string NextLine()
    {
        m_harness.RunUntil([&] {
            m_client.Pump();
            return m_client.HasLine();
        });
        return m_client.TakeLine();
    }

    // A reply that is multi-line when it starts with "+OK": every line through the one that is
    // a lone ".".
    std::string NextReply()
    {
        std::string reply = NextLine();
        if (reply.rfind("+OK", 0) != 0)
            return reply;
        for (std::string line = NextLine(); !line.empty(); line = NextLine()) {
            reply += line;
            if (line == ".\r\n")
                break;
        }
        return reply;
    }

    // An SMTP reply: its lines through the one whose code is followed by a blank.
    std::string AskSmtp(std::string_view line)
    {
        SendLine(line);
        std::string reply;
        for (std::string next = NextLine(); !next.empty(); next = NextLine()) {
            reply += next;
            if (next.size() < 4 || next[3] != '-')
                break;
        }
        return reply;
    }

    std::string Ask(std::string_view line)
    {
        SendLine(line);
        return NextLine();
    }
    std::string AskMulti(std::string_view line)
    {
        SendLine(line);
        return NextReply();
    }
    void SendLine(std::string_view line) { EXPECT_TRUE(Send(std::string(line) + "\r\n")) << line; }

    // Waits for the service to close the connection; true when it did and sent nothing more.
    bool ClosedWithNothingMore()
    {
        m_harness.RunUntil([&] {
            m_client.Pump();
            return m_client.PeerClosed();
        });
        return m_client.PeerClosed() && m_client.Untaken() == 0;
    }

    void Close() { m_client.Close(); }

private:
    testsupport::EventHarness& m_harness;
    testsupport::LoopbackClient m_client;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scratch.IsReady()); }
    void TearDown() override { EXPECT_EQ(harness.window.NullTexts(), 0); }

    // Starts `listener` for the service `servicePort` with `conv` on a free loopback port.
    std::uint16_t Start(CListenSocket& listener, int servicePort, CConvSocket* conv)
    {
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        EXPECT_NE(port, 0);
        EXPECT_TRUE(listener.Listen(servicePort, conv, {"127.0.0.1", port}));
        return port;
    }

    // Runs the loop until the service has no peer any more (the peer closed, or it closed).
    bool IsIdle(const CListenSocket& listener)
    {
        return harness.RunUntil([&] { return !listener.Conversation()->IsBusy(); });
    }

    static void MakeDirectory(const char* name) { ASSERT_EQ(::mkdir(name, 0700), 0) << name; }

    // The names of the entries of a directory, sorted; none when it is missing.
    static std::vector<std::string> FilesIn(const char* directory)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(directory, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::EventHarness harness;
    // Outlives the conversations of the test's listeners, which are members of the test.
    mail::MailStore store;

private:
    storetest::ScratchDirectory m_scratch;
};

}  // namespace prototest
