#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/EventDispatcher.h"

namespace platform {

int ListenTcp(const std::string& address, std::uint16_t port, int backlog, std::string& error)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets a restarted program take its port while old connections linger in TIME_WAIT;
    // on Linux it never lets two listeners share a port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, backlog) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t LocalPort(int fd)
{
    sockaddr_in where{};
    socklen_t length = sizeof where;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0)
        return 0;
    return ntohs(where.sin_port);
}

int AcceptConnection(int listenFd)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR)  // EINTR: a signal arrived; the connection still waits
            return fd;
    }
}

bool ReadableCount(int fd, std::size_t& count)
{
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0 || available < 0)
        return false;
    count = static_cast<std::size_t>(available);
    return true;
}

bool PeerHasClosed(int fd)
{
    char probe;
    for (;;) {
        const ssize_t got = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0)
            return true;
        if (got > 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

ssize_t ReadSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool SendAll(int fd, const char* data, std::size_t size, std::chrono::milliseconds stallLimit,
             std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const auto timeout = std::min(stallLimit, left);
        EventDispatcher* dispatcher = EventDispatcher::Current();
        const bool writable = dispatcher != nullptr ? dispatcher->WaitWritable(fd, timeout)
                                                    : PollWritable(fd, timeout);
        if (!writable)
            return false;
    }
    return true;
}

bool PeerAddress(int fd, std::string& address)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return false;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr)
        return false;
    address = text;
    return true;
}

void EnableKeepAlive(int fd)
{
    // Probes start after 5 minutes of silence and give up after about 3 more minutes.
    const int on = 1, idle = 300, interval = 60, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void SendWithoutDelay(int fd)
{
    // A status line followed by a message in several sends otherwise waits for the client's
    // delayed acknowledgement (about 40 ms) before the message goes out.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);  // not retried on EINTR: on Linux the descriptor is released anyway
}

}  // namespace platform
