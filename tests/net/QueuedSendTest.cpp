// Replies that the peer does not take at once: they are queued in order, the other service goes
// on meanwhile, a peer that never reads is held to a bounded queue, and a long transfer is a
// send in progress for the idle limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "TestConversation.h"
#include "net/ConvEvents.h"
#include "net/ListenSocket.h"
#include "platform/MessageBox.h"
#include "platform/NestedLoop.h"
#include "platform/UniqueFd.h"
#include "support/EventHarness.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using testsupport::Notice;

namespace {

constexpr int kPort = kPop3Port;
constexpr int kOtherPort = kSmtpPort;

// A loopback peer that reads only as much as it is told to, through a small receive buffer. It
// does not wait for its connection: the service may still hold another peer then.
class PacedPeer {
public:
    // Waits at most `connectWait` for the connection to complete.
    explicit PacedPeer(std::uint16_t port, int receiveBuffer = 16 * 1024,
                       std::chrono::milliseconds connectWait = std::chrono::seconds(2))
    {
        m_fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        if (!m_bConnected && errno == EINPROGRESS) {
            pollfd entry{m_fd.Get(), POLLOUT, 0};
            m_bConnected = ::poll(&entry, 1, static_cast<int>(connectWait.count())) >= 0;
        }
    }
    bool IsConnected() const { return m_bConnected; }

    // Sends what the kernel takes now; the number of bytes.
    std::size_t SendSome(const std::string& bytes)
    {
        const ssize_t sent = ::send(m_fd.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return sent > 0 ? static_cast<std::size_t>(sent) : 0;
    }
    // Reads at most `limit` bytes of what has arrived; false once the server has closed.
    bool Read(std::size_t limit = SIZE_MAX)
    {
        char block[65536];
        while (limit > 0) {
            const ssize_t got = ::recv(m_fd.Get(), block, std::min(limit, sizeof block), MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            if (keep)
                received.append(block, static_cast<std::size_t>(got));
            total += static_cast<std::size_t>(got);
            limit -= static_cast<std::size_t>(got);
        }
        return true;
    }

    bool keep = true;  // false: only counted
    std::string received;
    std::size_t total = 0;

private:
    platform::UniqueFd m_fd;
    bool m_bConnected = false;
};

// AddressSanitizer keeps freed blocks in its quarantine, so what is resident says nothing there
// of what the program holds; the bounds on bytes read and sent still apply.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kResidentSizeTellsMemory = false;
#else
constexpr bool kResidentSizeTellsMemory = true;
#endif

std::size_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

class QueuedSend : public ::testing::Test {
protected:
    std::uint16_t Listen(CListenSocket& listener, int service, const net::ConvLimits& limits = {})
    {
        const std::uint16_t port = testsupport::FreeLoopbackPort();
        EXPECT_TRUE(listener.Listen(service, new TestConversation(service, limits), {"127.0.0.1", port}));
        return port;
    }
    // Reads `chunk` bytes every `interval` until `done` or the patience runs out.
    bool ReadPaced(PacedPeer& peer, std::size_t chunk, std::chrono::milliseconds interval, auto done)
    {
        auto next = std::chrono::steady_clock::now();
        return harness.RunUntil([&] {
            if (std::chrono::steady_clock::now() >= next) {
                peer.Read(chunk);
                next += interval;
            }
            return done();
        });
    }
    std::string BigFile(std::size_t size)
    {
        std::string content;
        for (std::size_t i = 0; content.size() < size; ++i)
            content += "line " + std::to_string(i) + "\r\n";
        content.resize(size);
        return content;
    }

    testsupport::EventHarness harness;
    testsupport::TempDir dir;
};

TEST_F(QueuedSend, RepliesQueuedBehindASlowReaderKeepTheirOrderOnTheWireAndInTheLog)
{
    CListenSocket listener;
    const std::uint16_t port = Listen(listener, kPort);
    // Larger than what the kernel's buffers take (a few MB on loopback), so that replies and
    // the file wait in the queue.
    const std::string file = BigFile(6 * 1024 * 1024);
    const std::string path = dir.WriteFile("message", file);
    PacedPeer peer(port);
    ASSERT_TRUE(peer.IsConnected());
    const std::string flood(8 * 1024 * 1024, 'x');
    // Sent together: each line is handled only once the replies before it have gone far enough.
    const std::string commands = "FLOOD " + std::to_string(flood.size()) + "\r\nECHO a\r\nFILE " + path +
                                 "\r\nECHO b\r\nQUIT\r\n";
    ASSERT_EQ(peer.SendSome(commands), commands.size());
    const std::string greeting = TestConversation::kGreeting;
    const std::string expected = greeting + flood + "a\r\n" + file + "b\r\n+OK bye\r\n";

    ASSERT_TRUE(ReadPaced(peer, 256 * 1024, 2ms, [&] { return peer.received.size() >= expected.size(); }));
    EXPECT_TRUE(peer.received == expected) << "the replies came out of order";
    const std::vector<Notice> notices = harness.window.Notices();
    std::vector<std::string> order;
    for (const Notice& notice : notices) {
        if (notice.message != WM_CONV_CONNECTED)
            order.push_back(notice.text.size() > 1000 ? notice.text.substr(0, 5) : notice.text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{greeting, "FLOOD 8388608", "xxxxx", "test: sent", "ECHO a", "a\r\n", "FILE " + path,
                                               "** Sending file ***", "test: sent", "ECHO b", "b\r\n", "QUIT",
                                               "+OK bye\r\n", ""}));
}

TEST_F(QueuedSend, ASlowReaderGetsItsWholeReplyWhileTheOtherServiceGreetsAtOnce)
{
    CListenSocket slow, other;
    const std::uint16_t slowPort = Listen(slow, kPort);
    const std::uint16_t otherPort = Listen(other, kOtherPort);
    PacedPeer reader(slowPort);
    ASSERT_TRUE(reader.IsConnected());
    constexpr std::size_t kReply = 1024 * 1024;
    ASSERT_GT(reader.SendSome("FLOOD " + std::to_string(kReply) + "\r\n"), 0u);
    const std::size_t expected = std::strlen(TestConversation::kGreeting) + kReply;
    // About 3 s for the whole reply, far inside its bound (60 s plus 32 s for 1 MiB).
    ASSERT_TRUE(ReadPaced(reader, 32 * 1024, 100ms, [&] { return reader.received.size() > 256 * 1024; }));

    const auto started = std::chrono::steady_clock::now();
    PacedPeer greeted(otherPort);
    ASSERT_TRUE(ReadPaced(greeted, 4096, 0ms, [&] { return greeted.received == TestConversation::kGreeting; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    ASSERT_TRUE(ReadPaced(reader, 32 * 1024, 100ms, [&] { return reader.received.size() >= expected; }));
    EXPECT_EQ(reader.received.size(), expected);
    EXPECT_FALSE(harness.window.Has({WM_CONV_DISCONNECTED, kPort, ""}));
}

TEST_F(QueuedSend, APeerThatPipelinesAndNeverReadsIsHeldToTheHighMarkThenCut)
{
    CListenSocket listener;
    const std::uint16_t port = Listen(listener, kPort, {.sendStall = 500ms});
    PacedPeer peer(port, 4096);
    ASSERT_TRUE(peer.IsConnected());
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "ECHO " + std::string(90, 'e') + "\r\n";
    const std::size_t before = ResidentBytes();
    std::size_t sent = 0;
    // The conversation stops reading once its queue is full; the kernel's buffers then fill.
    const auto started = std::chrono::steady_clock::now();
    bool ended = false;
    harness.RunUntil([&] {
        sent += peer.SendSome(lines);
        ended = ended || harness.window.Has({WM_CONV_DISCONNECTED, kPort, ""});
        harness.window.Clear();  // the test's own record of the lines is no memory of the program
        return ended;
    });
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_LT(sent, 64u * 1024 * 1024) << "the peer's lines were read on without bound";
    if (kResidentSizeTellsMemory)
        EXPECT_LT(ResidentBytes(), before + 8 * 1024 * 1024);
}

TEST_F(QueuedSend, ALongFileToASlowReaderKeepsMemoryFlat)
{
    CListenSocket listener;
    const std::uint16_t port = Listen(listener, kPort);
    constexpr std::size_t kMessage = 100 * 1024 * 1024;
    const std::string path = dir.WriteFile("big", "");
    std::filesystem::resize_file(path, kMessage);
    PacedPeer peer(port);
    ASSERT_TRUE(peer.IsConnected());
    peer.keep = false;
    const std::size_t before = ResidentBytes();
    ASSERT_GT(peer.SendSome("FILE " + path + "\r\n"), 0u);

    ASSERT_TRUE(ReadPaced(peer, 256 * 1024, 10ms, [&] { return peer.total > 16 * 1024 * 1024; }));
    if (kResidentSizeTellsMemory)
        EXPECT_LT(ResidentBytes(), before + 8 * 1024 * 1024);
}

TEST_F(QueuedSend, AFileLongerThanTheIdleLimitIsSentWholeWithoutAnIdleClose)
{
    CListenSocket listener;
    const std::uint16_t port = Listen(listener, kPort, {.idle = 200ms});
    const std::string file = BigFile(2 * 1024 * 1024);
    const std::string path = dir.WriteFile("message", file);
    PacedPeer peer(port);
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_GT(peer.SendSome("FILE " + path + "\r\n"), 0u);
    const std::size_t expected = std::strlen(TestConversation::kGreeting) + file.size();

    // About 1 s: 64 KiB every 30 ms.
    ASSERT_TRUE(ReadPaced(peer, 64 * 1024, 30ms, [&] { return peer.received.size() >= expected; }));
    EXPECT_EQ(peer.received.substr(std::strlen(TestConversation::kGreeting)), file);
    EXPECT_FALSE(harness.window.Has({WM_CONV_TRACE, kPort, "Idle timeout"}));
    EXPECT_TRUE(listener.Conversation()->IsBusy());
}

TEST_F(QueuedSend, AFetchKeepsGoingBesideANonReaderThatReconnectsAndAnOpenBox)
{
    CListenSocket fetch, other;
    const std::uint16_t fetchPort = Listen(fetch, kPort);
    const std::uint16_t otherPort = Listen(other, kOtherPort);
    constexpr std::size_t kMessage = 40 * 1024 * 1024;
    const std::string path = dir.WriteFile("big", "");
    std::filesystem::resize_file(path, kMessage);
    std::string noops;
    for (int i = 0; i < 2000; ++i)
        noops += "ECHO noop\r\n";
    bool fetched = false;
    int boxes = 0;
    // A box opened by the other service's disconnection, as the log window opens one when the
    // mail directory is missing: it stays open until the fetch is done (at most 10 s).
    const auto presenter = platform::SetMessageBoxPresenter([&](const std::string&) {
        ++boxes;
        bool closed = false;
        const platform::NestedLoop open([&] { closed = true; });
        harness.RunUntil([&] { return closed || fetched; }, 10s);
    });
    struct Disturbance {
        const char* name;
        bool box;
    };
    for (const Disturbance d : {Disturbance{"a non-reader that reconnects", false}, Disturbance{"an open box", true}}) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(harness.RunUntil([&] { return !fetch.Conversation()->IsBusy(); }));
        fetched = false;
        boxes = 0;
        harness.window.SetOnNotice([&](const Notice& notice) {
            if (d.box && notice.port == kOtherPort && notice.message == WM_CONV_DISCONNECTED)
                platform::MessageBox("Warning Mail directory not found.");
        });
        PacedPeer reader(fetchPort);
        ASSERT_TRUE(reader.IsConnected());
        reader.keep = false;
        ASSERT_GT(reader.SendSome("FILE " + path + "\r\n"), 0u);
        // The fetch at a steady pace, about 0.8 s in all; timers go on inside a box too.
        platform::Timer readTimer, pestTimer;
        std::function<void()> readSome = [&] {
            reader.Read(512 * 1024);
            fetched = reader.total >= kMessage + std::strlen(TestConversation::kGreeting);
            if (!fetched)
                readTimer.Start(10ms, readSome);
        };
        // A new connection every 100 ms, each pipelining and never reading.
        std::unique_ptr<PacedPeer> pest;
        std::function<void()> pester = [&] {
            pest = std::make_unique<PacedPeer>(otherPort, 4096, 0ms);
            for (int i = 0; i < 20; ++i)
                pest->SendSome(noops);
            pestTimer.Start(100ms, pester);
        };
        readTimer.Start(10ms, readSome);
        pestTimer.Start(0ms, pester);
        const auto started = std::chrono::steady_clock::now();

        ASSERT_TRUE(harness.RunUntil([&] { return fetched; }));
        // Alone it takes the pace's 0.8 s (about 3 s under a sanitizer on a busy machine); stalled
        // behind the other peer or the box it took as long as those: the peer's send limits, or
        // the box's 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
        if (d.box)
            EXPECT_GT(boxes, 0) << "the box was never opened";
        harness.window.SetOnNotice(nullptr);
    }
    platform::SetMessageBoxPresenter(presenter);
}

}  // namespace
