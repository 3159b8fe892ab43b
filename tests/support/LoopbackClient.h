// A TCP peer on 127.0.0.1 (or ::1) for tests that drive the code under test on the same thread: nothing
// here waits for the server's side; reads take what has arrived and the test's loop runs between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

enum class Loopback { IPv4, IPv6 };  // 127.0.0.1 or ::1

// True when this machine can connect over ::1 (some containers have no IPv6 at all).
bool HasIPv6Loopback();

class LoopbackClient {
public:
    LoopbackClient() = default;
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Connects to 127.0.0.1:port; the kernel completes the handshake before the server accepts.
    // A non-zero `receiveBuffer` shrinks the receive buffer (for peers that stop reading).
    bool Connect(std::uint16_t port, int receiveBuffer = 0);
    bool Connect(Loopback family, std::uint16_t port, int receiveBuffer = 0);
    // Connects to 127.0.0.1:port from another address of the IPv4 loopback network
    // (127.0.0.2, say), so that the server sees a peer of another machine.
    bool ConnectFrom(const char* source, std::uint16_t port);

    // Sends every byte, waiting at most a few seconds for room. False on error or timeout.
    bool Send(std::string_view bytes);

    // Sends one byte as TCP urgent data.
    bool SendUrgent(char byte);

    // Takes whatever has arrived, without waiting; notes the end of the stream.
    void Pump();
    const std::string& Received() const { return m_received; }
    // The server closed: end of stream or a reset.
    bool PeerClosed() const { return m_bPeerClosed; }

    // True when a whole line (through its CR LF) waits to be taken, or nothing more will come.
    bool HasLine() const;
    // The next line with its CR LF; what is left when no line is complete.
    std::string TakeLine();
    // Bytes received and not taken yet.
    std::size_t Untaken() const { return m_received.size() - m_taken; }

    void Close();

private:
    bool Connect(Loopback family, std::uint16_t port, int receiveBuffer, const char* source);

    int m_fd = -1;
    std::string m_received;
    std::size_t m_taken = 0;
    bool m_bPeerClosed = false;
};

}  // namespace testsupport
