#include "fuzz/support/LoopbackPeer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <linux/tcp.h>  // tcp_info with the byte counts
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fuzz/support/FuzzCheck.h"
#include "net/ConvSocket.h"
#include "platform/Socket.h"
#include "support/ReadAvailable.h"

namespace fuzzsupport {
namespace {

using std::chrono::milliseconds;

// Far more loop rounds than any arrival needs; a readiness left unconsumed runs into it.
constexpr int kMaxRounds = 10'000;
constexpr milliseconds kWait{5'000};
constexpr std::uint32_t kPeerAddresses = 4'096;

// One listener for every connection of the run.
int SharedListener()
{
    static const int listener = [] {
        const platform::Result<int> listening = platform::ListenTcp("127.0.0.1", 0, 8);
        return listening ? *listening : -1;
    }();
    return listener;
}

// Waits for `events` on `fd`. The fuzzer's timeout alarm interrupts system calls (its handler is
// installed without SA_RESTART), so an interrupted wait goes on for the time that is left.
bool WaitFor(int fd, short events, milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd entry{fd, events, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max(left, milliseconds(0)).count()));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

bool Readable(int fd, milliseconds timeout)
{
    return WaitFor(fd, POLLIN, timeout);
}

// connect() that survives the alarm: an interrupted connect goes on in the background, and its
// outcome is read once the socket is writable.
bool ConnectTo(int fd, const sockaddr_in& where)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0)
        return true;
    if (errno != EINTR)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return WaitFor(fd, POLLOUT, kWait) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The peer's own address, a different one of 127.0.0.0/8 each time: a run makes far more
// connections than one address has ports, and closed ones linger in TIME_WAIT for a minute.
sockaddr_in NextPeerAddress()
{
    static std::uint32_t count = 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + count++ % kPeerAddresses);
    return from;
}

// True when every byte written on `from` has been received by `to`. The sender's queue cannot
// tell: the receiver acknowledges late (delayed ACK), long after the bytes are there.
bool AllArrived(int from, int to)
{
    tcp_info sent{}, received{};
    socklen_t sentSize = sizeof sent, receivedSize = sizeof received;
    if (::getsockopt(from, IPPROTO_TCP, TCP_INFO, &sent, &sentSize) != 0 ||
        ::getsockopt(to, IPPROTO_TCP, TCP_INFO, &received, &receivedSize) != 0)
        return true;  // one end is gone: nothing more will arrive
    return sent.tcpi_notsent_bytes == 0 && received.tcpi_bytes_received == sent.tcpi_bytes_sent - sent.tcpi_bytes_retrans;
}

}  // namespace

LoopbackPeer::LoopbackPeer()
{
    const int listener = SharedListener();
    if (listener < 0)
        return;
    const platform::Result<std::uint16_t> port = platform::LocalPort(listener);
    if (!port)
        return;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(*port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const sockaddr_in from = NextPeerAddress();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left to connect(), which may share it with connections to other places: a
    // port reserved by bind() stays barred to every other connect() on the machine while its
    // connection lingers in TIME_WAIT, and a long run would bar the whole ephemeral range.
    const int deferPort = 1;
    if (m_fd < 0 || ::setsockopt(m_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &deferPort, sizeof deferPort) != 0 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        !ConnectTo(m_fd, where) ||
        !Readable(listener, kWait))
        return;
    // Each line goes out at once, not held back until the previous one is acknowledged.
    platform::SendWithoutDelay(m_fd);
    const platform::Result<int> accepted = platform::AcceptConnection(listener);
    m_convFd = accepted ? *accepted : -1;
}

LoopbackPeer::~LoopbackPeer()
{
    if (!m_bAttached && m_convFd >= 0)
        ::close(m_convFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

void LoopbackPeer::AttachTo(CConvSocket& conv)
{
    conv.Attach(m_convFd);
    m_bAttached = true;
}

std::size_t LoopbackPeer::Feed(platform::PollDispatcher& loop, CConvSocket& conv, std::string_view bytes,
                               bool urgentFirst)
{
    std::size_t written = 0;
    if (urgentFirst && !bytes.empty() && ::send(m_fd, bytes.data(), 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
        written = 1;
    for (int round = 0; conv.IsBusy(); ++round) {
        FUZZ_CHECK(round < kMaxRounds, "every readiness is consumed");
        if (written < bytes.size()) {
            const ssize_t sent = ::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0)
                written += static_cast<std::size_t>(sent);
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;  // the conversation has closed its end
        }
        // Done when everything sent has reached the conversation and it has nothing left to read.
        const bool delivered = written == bytes.size() && AllArrived(m_fd, m_convFd);
        if (delivered && !Readable(m_convFd, milliseconds(0)))
            break;
        loop.RunOnce(milliseconds(delivered ? 0 : 1));
    }
    return written;
}

void LoopbackPeer::Hangup(platform::PollDispatcher& loop, CConvSocket& conv)
{
    ::close(m_fd);
    m_fd = -1;
    for (int round = 0; conv.IsBusy(); ++round) {
        FUZZ_CHECK(round < kMaxRounds, "a hang-up is noticed");
        loop.RunOnce(milliseconds(1));
    }
}

std::string LoopbackPeer::Drain(const CConvSocket& conv)
{
    // After a close by the conversation the stream ends with the FIN, which follows the last byte.
    // The bound is one of time: once a first reply is readable a wait returns at once, while the
    // kernel may still hold a later one back for a moment (small writes are corked while earlier
    // ones are on their way out, longer on a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (conv.IsBusy() && !AllArrived(m_convFd, m_fd)) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the replies arrive");
        if (Readable(m_fd, milliseconds(1)))
            std::this_thread::yield();  // a reply waits already: let the kernel's send path run
    }
    std::string received;
    // Closed by the conversation: wait for the end of the stream.
    while (m_fd >= 0 && testsupport::ReadAvailable(m_fd, received) && !conv.IsBusy() && Readable(m_fd, kWait)) {
    }
    return received;
}

}  // namespace fuzzsupport
