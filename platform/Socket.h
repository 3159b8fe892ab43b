// TCP socket operations on raw descriptors, every failure returned to the caller.
// Descriptors are non-blocking and close-on-exec; sends never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/Failure.h"

namespace platform {

// A listening TCP socket bound to `address` and `port`. An empty address is every local address
// of both families (IPv4 alone where the machine has no IPv6); otherwise a numeric IPv4 or IPv6
// address, of that family only ("0.0.0.0": every IPv4 one, "::": every IPv6 one).
Result<int> ListenTcp(const std::string& address, std::uint16_t port, int backlog);

// The port a socket is bound to (for listeners on port 0 in tests).
Result<std::uint16_t> LocalPort(int fd);

// Accepts one waiting connection, its urgent data inline. NothingWaiting when there was none to
// take, or it went away before it was taken; any other failure is the listener's own.
Result<int> AcceptConnection(int listenFd);

// The number of bytes one read can take without waiting (FIONREAD).
Result<std::size_t> ReadableCount(int fd);

// True when the peer has closed its side (or the connection failed) and nothing is left to read.
bool PeerHasClosed(int fd);

// One read: the number of bytes placed in the buffer, 0 at end of stream.
Result<std::size_t> ReadSome(int fd, char* buffer, std::size_t size);

// One send that never waits: the number of bytes the kernel took, 0 when it had no room.
Result<std::size_t> SendSome(int fd, const char* data, std::size_t size);

// The bytes sent but not yet taken by the peer (for TCP: not yet acknowledged).
Result<std::size_t> UnsentCount(int fd);

// The peer's address: dotted-decimal for IPv4 (also an IPv4 peer of a dual-stack listener), the
// usual text form for IPv6.
Result<std::string> PeerAddress(int fd);

// Turns on TCP keepalive so that a peer that vanished is eventually noticed.
void EnableKeepAlive(int fd);

// Sends each reply at once instead of holding a small one back until the previous is acknowledged.
void SendWithoutDelay(int fd);

void CloseSocket(int fd);

}  // namespace platform
