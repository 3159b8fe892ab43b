/*
 * Plays the remote end of a TCP conversation over loopback through a non-blocking socket. Connect
 * opens the socket, Send pushes bytes out, and Pump appends whatever has arrived to m_received,
 * from which TakeLine hands out lines by moving m_taken forward. Arrivals show up only after a
 * Pump, so a test alternates Pump with turns of its own loop. Only connecting and sending may
 * block, each wait being bounded by kWaitMs.
 */
#include "support/LoopbackClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ReadAvailable.h"

namespace testsupport {
namespace {

constexpr int kWaitMs = 5'000;

// Waits until poll reports something for the descriptor; a signal restarts the wait with the full
// time. A bare POLLHUP still counts as ready, leaving the caller's next socket call to report the
// failure.
bool WaitFor(int fd, short events)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, kWaitMs);
        if (ready > 0)
            return (entry.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

bool HasIPv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_addr = in6addr_loopback;
    // Port 0 lets the kernel choose, so the bind tests only whether ::1 exists here, not whether
    // some port is taken.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return bound;
}

bool LoopbackClient::Connect(std::uint16_t port, int receiveBuffer)
{
    return Connect(Loopback::IPv4, port, receiveBuffer);
}

bool LoopbackClient::ConnectFrom(const char* source, std::uint16_t port)
{
    return Connect(Loopback::IPv4, port, 0, source);
}

bool LoopbackClient::Connect(Loopback family, std::uint16_t port, int receiveBuffer)
{
    return Connect(family, port, receiveBuffer, nullptr);
}

bool LoopbackClient::Connect(Loopback family, std::uint16_t port, int receiveBuffer, const char* source)
{
    Close();
    m_received.clear();
    m_bPeerClosed = false;
    sockaddr_storage where{};
    socklen_t length = 0;
    if (family == Loopback::IPv4) {
        auto& ipv4 = reinterpret_cast<sockaddr_in&>(where);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof ipv4;
    } else {
        auto& ipv6 = reinterpret_cast<sockaddr_in6&>(where);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        ipv6.sin6_addr = in6addr_loopback;
        length = sizeof ipv6;
    }
    // From here on a failure leaves the descriptor in m_fd, where the next Connect or the
    // destructor closes it.
    m_fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Set before connecting: the window offered to the server is fixed by then.
    if (receiveBuffer > 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
        return false;
    if (source != nullptr) {
        // The port stays 0, so the kernel picks one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&where), length) == 0)
        return true;
    if (errno != EINPROGRESS || !WaitFor(m_fd, POLLOUT))
        return false;
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t errorLength = sizeof error;
    return ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
}

bool LoopbackClient::SendUrgent(char byte)
{
    return ::send(m_fd, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

bool LoopbackClient::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process. A partial send drops what was taken and goes
        // round again.
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!WaitFor(m_fd, POLLOUT))
            return false;
    }
    return true;
}

void LoopbackClient::Pump()
{
    if (m_fd >= 0 && !ReadAvailable(m_fd, m_received))
        m_bPeerClosed = true;
}

bool LoopbackClient::HasLine() const
{
    return m_received.find("\r\n", m_taken) != std::string::npos || m_bPeerClosed;
}

std::string LoopbackClient::TakeLine()
{
    // With "250 OK\r\n25" untaken from position 0, end is 6 and next is 8, so the first call
    // returns "250 OK\r\n" and the second the unfinished "25".
    const std::size_t end = m_received.find("\r\n", m_taken);
    const std::size_t next = end == std::string::npos ? m_received.size() : end + 2;
    std::string line = m_received.substr(m_taken, next - m_taken);
    m_taken = next;
    return line;
}

void LoopbackClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace testsupport
