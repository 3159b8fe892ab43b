// A blocking TCP client connection to a loopback server, with one large receive buffer that is
// consumed from the front, so that a load client reads replies and long multi-line answers
// without a system call per line and without copying more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using SSL = struct ssl_st;

namespace bench {

class BenchConnection {
public:
    // Connects to host:port (numeric IPv4 or IPv6). Throws std::runtime_error when it cannot.
    // The kernel keeps sizing the socket buffers itself: fixed large ones measured slower on
    // loopback for long transfers, and made each connection set-up several times dearer.
    BenchConnection(const std::string& host, std::uint16_t port);
    ~BenchConnection();
    BenchConnection(const BenchConnection&) = delete;
    BenchConnection& operator=(const BenchConnection&) = delete;

    int Fd() const { return m_fd; }

    // Runs a TLS handshake on the connection, checking the server's certificate against
    // `caFile` for the name "localhost"; from then on every read and write goes through TLS.
    // False when the server closed without a word (it refuses a peer that way while busy);
    // throws when the handshake fails otherwise. What was read before must have been consumed.
    bool StartTls(const std::string& caFile);

    // Sends every byte or throws.
    void WriteAll(std::string_view data);
    // Sends what the socket takes now without waiting; the count sent, 0 when it is full. Not
    // over TLS.
    std::size_t WriteSome(std::string_view data);
    // One line without its CR LF. Throws when the peer closes before a full line arrived.
    std::string ReadLine();
    // False instead of throwing when the peer closed before sending anything more: a server
    // that refuses a connection accepts it and closes it at once.
    bool TryReadLine(std::string& line);
    // Consumes a multi-line body up to and including the terminating ".\r\n" line, which must
    // start right where the reading stands (just after a status line). Returns the bytes before
    // the terminating line, still dot-stuffed.
    std::uint64_t SkipDotTerminated();
    // Consumes exactly `count` bytes, an IMAP literal's, wherever they fall in the stream.
    void SkipBytes(std::uint64_t count);
    // One read into the buffer, for poll loops: call it when the socket is readable, so that it
    // does not wait. False when the peer closed.
    bool ReadAvailable();
    // Hands out the complete lines read so far (without CR LF), one per call.
    bool NextBufferedLine(std::string& line);

private:
    // Appends one read's worth to the buffer; false at end of stream.
    bool Fill();
    std::size_t Unread() const { return m_buffer.size() - m_start; }
    void Compact();

    int m_fd = -1;
    SSL* m_ssl = nullptr;
    std::vector<char> m_buffer;  // unread bytes are [m_start, size())
    std::size_t m_start = 0;
};

}  // namespace bench
