#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Where a listener binds: `address` as a numeric IPv4 or IPv6 literal, or (empty) every address.
Result<void> ListenerAddress(const std::string& address, std::uint16_t port, sockaddr_storage& where,
                                       socklen_t& length)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return Failure{"not an IP address: " + address};
    }
    std::memcpy(&where, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    // The kernel takes no such address for a listener of one family ("Invalid argument").
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(&where);
    if (where.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&ipv6->sin6_addr)) {
        char ipv4[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &ipv6->sin6_addr.s6_addr[12], ipv4, sizeof ipv4);
        return Failure{address + " is an IPv4 address in IPv6 form: write it as " + ipv4};
    }
    return {};
}

// A listening socket of one family; with `ipv6Only` false an IPv6 socket also takes IPv4 peers.
int ListenOn(const sockaddr_storage& where, socklen_t length, bool ipv6Only, int backlog, int& error)
{
    const int fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // Lets a restarted program take its port while old connections linger in TIME_WAIT;
    // on Linux it never lets two listeners share a port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int only = ipv6Only ? 1 : 0;
    if ((where.ss_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 || ::listen(fd, backlog) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Result<int> ListenTcp(const std::string& address, std::uint16_t port, int backlog)
{
    int failure = 0;
    if (address.empty()) {
        // One dual-stack socket serves both families, so that one peer per service holds across
        // them. A machine without IPv6 refuses the family or the address: IPv4 alone then.
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(port);
        any6.sin6_addr = in6addr_any;
        sockaddr_storage where{};
        std::memcpy(&where, &any6, sizeof any6);
        const int fd = ListenOn(where, sizeof any6, false, backlog, failure);
        if (fd >= 0)
            return fd;
        if (failure != EAFNOSUPPORT && failure != EADDRNOTAVAIL && failure != EPROTONOSUPPORT)
            return Failure::FromErrno(failure);
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_port = htons(port);
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        where = {};
        std::memcpy(&where, &any4, sizeof any4);
        const int fd4 = ListenOn(where, sizeof any4, true, backlog, failure);
        if (fd4 < 0)
            return Failure::FromErrno(failure);
        return fd4;
    }
    sockaddr_storage where{};
    socklen_t length = 0;
    if (const Result<void> usable = ListenerAddress(address, port, where, length); !usable)
        return usable.Error();
    // An address names one family: "::" is every IPv6 address, and no IPv4 one.
    const int fd = ListenOn(where, length, true, backlog, failure);
    if (fd < 0)
        return Failure::FromErrno(failure);
    return fd;
}

Result<std::uint16_t> LocalPort(int fd)
{
    sockaddr_storage where{};
    socklen_t length = sizeof where;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0)
        return Failure::FromErrno();
    if (where.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(where).sin6_port);
    if (where.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(where).sin_port);
    return Failure{"not an IP socket"};
}

Result<int> AcceptConnection(int listenFd)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)  // a signal arrived; the connection still waits
            continue;
        if (fd < 0) {
            Failure failure = Failure::FromErrno();
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
                failure.kind = Failure::Kind::NothingWaiting;
            return failure;
        }
        // Urgent data joins the stream: kept apart, it would stop the readable count at its
        // mark and be read by nobody.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
        return fd;
    }
}

Result<std::size_t> ReadableCount(int fd)
{
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0)
        return Failure::FromErrno();
    if (available < 0)
        return Failure{"the kernel gave a negative readable count"};
    return static_cast<std::size_t>(available);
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

Result<std::size_t> ReadSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)  // interrupted before anything arrived: nothing was lost
            return Failure::FromErrno();
    }
}

Result<std::size_t> SendSome(int fd, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<std::size_t>(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::size_t{0};
        if (errno != EINTR)
            return Failure::FromErrno();
    }
}

Result<std::size_t> UnsentCount(int fd)
{
    int count = 0;
    if (::ioctl(fd, TIOCOUTQ, &count) != 0)
        return Failure::FromErrno();
    return static_cast<std::size_t>(count);
}

Result<std::string> PeerAddress(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return Failure::FromErrno();
    char text[INET6_ADDRSTRLEN];
    if (peer.ss_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        // An IPv4 peer of a dual-stack listener arrives as ::ffff:a.b.c.d; it is shown as a.b.c.d.
        const bool mapped = IN6_IS_ADDR_V4MAPPED(&ip);
        const void* bytes = mapped ? static_cast<const void*>(ip.s6_addr + 12) : &ip;
        if (::inet_ntop(mapped ? AF_INET : AF_INET6, bytes, text, sizeof text) == nullptr)
            return Failure::FromErrno();
    } else if (peer.ss_family == AF_INET) {
        if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text) == nullptr)
            return Failure::FromErrno();
    } else {
        return Failure{"the peer is not on an IP network"};
    }
    return std::string(text);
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
