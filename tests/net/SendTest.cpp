// Sending replies and files: exact bytes, the file errors, a peer that stops reading, a peer gone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "TestConversation.h"
#include "net/ConvEvents.h"
#include "net/ListenSocket.h"
#include "platform/Socket.h"
#include "platform/UniqueFd.h"
#include "support/EventHarness.h"
#include "support/FreePort.h"
#include "support/LoopbackClient.h"
#include "support/SocketPairPeer.h"
#include "support/TempDir.h"

using namespace std::string_literals;
using testsupport::Notice;

namespace {

constexpr int kPort = kPop3Port;

// Bytes a mail file may hold that a careless transfer would alter: zeros, bare CR and LF, dots.
std::string FileBytes(std::size_t size)
{
    const std::string pattern = "line\r\n.\r\n..dot\n\r\0\x7F\xFF"s;
    std::string bytes;
    while (bytes.size() < size)
        bytes += pattern;
    bytes.resize(size);
    return bytes;
}

class Send : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(harness.window.NullTexts(), 0); }

    testsupport::EventHarness harness;
    testsupport::TempDir dir;
};

TEST_F(Send, SendFileSendsTheBytesUnchanged)
{
    const Notice started{WM_CONV_TRACE, kPort, "** Sending file ***"};
    struct FileCase {
        const char* name;
        std::optional<std::size_t> size;  // nothing: no file of that name
        bool peerGone;
        bool sent;
        std::vector<Notice> notices;
    };
    const FileCase cases[] = {
        {"empty file", 0, false, true, {started}},
        {"one full block", 4096, false, true, {started}},
        {"one block and one byte", 4097, false, true, {started}},
        {"missing file", std::nullopt, false, false, {started, {WM_CONV_ERROR, kPort, "Can't open file"}}},
        {"peer gone", 4097, true, false, {started, {WM_CONV_ERROR, kPort, "Failed to write data to client socket: Broken pipe"}}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness.window.Clear();
        const std::string content = FileBytes(c.size.value_or(0));
        const std::string path =
            c.size ? dir.WriteFile(c.name, content) : (dir.Path() / "no such file").string();
        TestConversation conv(kPort);
        testsupport::SocketPairPeer peer;
        peer.AttachTo(conv);
        if (c.peerGone)
            peer.Close();

        EXPECT_EQ(conv.SendFileNow(path.c_str()), c.sent);

        EXPECT_EQ(harness.window.Notices(), c.notices);
        EXPECT_EQ(peer.Drain(), c.sent ? content : "");
    }
}

TEST_F(Send, SendFileReportsAFileThatCannotBeRead)
{
    TestConversation conv(kPort);
    testsupport::SocketPairPeer peer;
    peer.AttachTo(conv);

    // A regular file that opens for reading, but whose first read fails (nothing is mapped at
    // address 0).
    EXPECT_FALSE(conv.SendFileNow("/proc/self/mem"));

    const std::vector<Notice> expected = {
        {WM_CONV_TRACE, kPort, "** Sending file ***"},
        {WM_CONV_ERROR, kPort, "Failed to read file"},
    };
    EXPECT_EQ(harness.window.Notices(), expected);
    EXPECT_EQ(peer.Drain(), "");
    EXPECT_TRUE(conv.IsBusy());
}

TEST_F(Send, PeerThatStopsReadingEndsTheConversation)
{
    // Far more than the kernel buffers of both ends hold when the peer reads nothing.
    constexpr std::size_t kFlood = 32 * 1024 * 1024;
    const std::string bigFile = dir.WriteFile("big", "");
    std::filesystem::resize_file(bigFile, kFlood);

    struct StallCase {
        const char* name;
        std::string command;
        std::vector<Notice> handling;  // the notices of the command's handling
    };
    const StallCase cases[] = {
        // A reply is queued whole; the peer's stall ends the conversation later.
        {"reply",
         "FLOOD " + std::to_string(kFlood),
         {{WM_CONV_SENT, kPort, std::string(kFlood, 'x')}, {WM_CONV_TRACE, kPort, "test: sent"}}},
        {"file",
         "FILE " + bigFile,
         {{WM_CONV_TRACE, kPort, "** Sending file ***"},
          {WM_CONV_ERROR, kPort, "Failed to write data to client socket: the client took no byte for 200 ms"},
          {WM_CONV_TRACE, kPort, "test: not sent"}}},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        CListenSocket pop3;
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(pop3.Listen(kPort, new TestConversation(kPort, {.sendStall = std::chrono::milliseconds(200)}), {"127.0.0.1", port}));
        testsupport::LoopbackClient client;
        ASSERT_TRUE(client.Connect(port, 4096));
        ASSERT_TRUE(harness.RunUntil([&] { return pop3.Conversation()->IsBusy(); }));
        harness.window.Clear();

        ASSERT_TRUE(client.Send(c.command + "\r\n"));
        ASSERT_TRUE(harness.RunUntil([&] { return !pop3.Conversation()->IsBusy(); }));

        // The failed send is seen by the transfer; the close comes after its end.
        std::vector<Notice> expected = {{WM_CONV_RECEIVED, kPort, c.command}};
        expected.insert(expected.end(), c.handling.begin(), c.handling.end());
        expected.push_back({WM_CONV_DISCONNECTED, kPort, ""});
        EXPECT_EQ(harness.window.Notices(), expected);
    }
}

TEST_F(Send, AReplyMustKeepAPaceWhateverItsProgress)
{
    using namespace std::chrono_literals;
    const net::ConvLimits limits{.sendStall = 1s, .slowestSendRate = 1024 * 1024};
    constexpr std::size_t kReply = 2 * 1024 * 1024;  // allowed 1 s + 2 s
    struct PaceCase {
        const char* name;
        std::size_t readPerTick;  // every 50 ms: never long enough apart to count as a stall
        bool sent;
    };
    const PaceCase cases[] = {
        {"trickle at 320 KiB/s", 16 * 1024, false},
        {"reader that keeps the pace", kReply, true},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        // A small buffer turns every read into room for the sender soon, as TCP would.
        const int buffer = 32 * 1024;
        ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
        const platform::UniqueFd peer(ends[1]);
        TestConversation conv(kPort, limits);
        conv.Attach(ends[0]);
        std::size_t received = 0;
        std::vector<char> block(c.readPerTick);
        platform::Timer reader;
        std::function<void()> readSome = [&] {
            const ssize_t got = ::read(peer.Get(), block.data(), block.size());
            received += got > 0 ? static_cast<std::size_t>(got) : 0;
            reader.Start(50ms, readSome);
        };
        reader.Start(50ms, readSome);

        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(conv.Reply(std::string(kReply, 'x').c_str())) << "queued";
        EXPECT_TRUE(harness.RunUntil([&] { return !conv.IsBusy() || received == kReply; }));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(received == kReply, c.sent);
        if (!c.sent) {
            EXPECT_GT(took, 2500ms) << "cut before its allowance";
            EXPECT_LT(took, 6s);
            EXPECT_LT(received, kReply * 3 / 4);
        }
    }
}

// The default action of SIGPIPE ends the process, which would end this test with it.
class DefaultSigpipe {
public:
    DefaultSigpipe() : m_previous(std::signal(SIGPIPE, SIG_DFL)) {}
    ~DefaultSigpipe() { std::signal(SIGPIPE, m_previous); }

private:
    void (*m_previous)(int);
};

TEST_F(Send, ReplyToAPeerThatHasGoneFailsWithoutSigpipe)
{
    const DefaultSigpipe sigpipe;
    TestConversation conv(kPort);
    testsupport::SocketPairPeer peer;
    peer.AttachTo(conv);
    peer.Close();

    EXPECT_FALSE(conv.Reply("+OK\r\n"));
    EXPECT_EQ(harness.window.Notices(), (std::vector<Notice>{{WM_CONV_SENT, kPort, "+OK\r\n"}}));

    conv.CloseIfBroken();
    EXPECT_FALSE(conv.IsBusy());
    EXPECT_TRUE(harness.window.Has({WM_CONV_DISCONNECTED, kPort, ""}));
}

TEST_F(Send, TcpSendAfterThePeerHasGoneFailsWithoutSigpipe)
{
    const DefaultSigpipe sigpipe;
    const platform::Result<int> listening = platform::ListenTcp("127.0.0.1", 0, 1);
    ASSERT_TRUE(listening) << listening.Error().reason;
    const int listener = *listening;
    const platform::Result<std::uint16_t> port = platform::LocalPort(listener);
    ASSERT_TRUE(port) << port.Error().reason;
    testsupport::LoopbackClient client;
    ASSERT_TRUE(client.Connect(*port));
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, testsupport::kPatience.count()), 1);
    const platform::Result<int> accepted = platform::AcceptConnection(listener);
    ASSERT_TRUE(accepted) << accepted.Error().reason;
    const int server = *accepted;
    client.Close();

    // The first send after the close draws a reset, the next reports it, and only the one after
    // that meets the shut connection: the send that would raise the signal.
    int failures = 0;
    for (int attempt = 0; attempt < 100 && failures < 2; ++attempt) {
        if (!platform::SendSome(server, "ping\r\n", 6)) {
            ++failures;
            continue;
        }
        pollfd entry{server, POLLIN, 0};
        ::poll(&entry, 1, 50);  // let the reset arrive
    }
    EXPECT_EQ(failures, 2);
    platform::CloseSocket(server);
    platform::CloseSocket(listener);
}

}  // namespace
