#include "support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace testsupport {
namespace {

// A port the kernel hands out (bind to port 0) lies in its ephemeral range (Linux's default
// starts at 32768), where the outgoing connection of any test running in parallel may take it
// before the listener under test binds it. So ports come from below that range, starting in a
// block of this process's own (the Python tests' blocks lie in 10000..32000). A process that
// takes many runs on into the blocks of others, so a port is taken only once it is reserved.
constexpr int kFirstPort = 2000;
constexpr int kEndPort = 10000;
constexpr int kBlock = 16;

// Free on every address of both families: a dual-stack wildcard bind conflicts with any socket
// on the port, whether IPv4 or IPv6, listening, connected or in TIME_WAIT (no SO_REUSEADDR).
// Where there is no IPv6 it falls back to IPv4's wildcard.
bool IsFree(int port)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_addr = in6addr_any;
        where.sin6_port = htons(static_cast<std::uint16_t>(port));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        ::close(fd);
        return bound;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return bound;
}

// Binds the abstract Unix socket named after the port (the names tests/system/port_reservation.py
// uses), which no other process can bind while this one lives; the descriptor stays open until
// the process ends, and is closed in the programs it starts.
bool Reserve(int port)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: the name is in the abstract namespace, from the byte after it.
    const int length = std::snprintf(where.sun_path + 1, sizeof where.sun_path - 1, "mailnook-test-port-%d", port);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), size) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace

std::uint16_t FreeLoopbackPort()
{
    static int next = kFirstPort + static_cast<int>(::getpid() % ((kEndPort - kFirstPort) / kBlock)) * kBlock;
    for (int tried = 0; tried < kEndPort - kFirstPort; ++tried) {
        const int port = next;
        next = next + 1 < kEndPort ? next + 1 : kFirstPort;
        if (IsFree(port) && Reserve(port))
            return static_cast<std::uint16_t>(port);
    }
    return 0;
}

}  // namespace testsupport
