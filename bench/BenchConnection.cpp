/*
 * Connects to a numeric address, can switch the connection to TLS, and serves reads from one
 * buffer whose unread part starts at m_start. The line and skip methods use up buffered bytes
 * first and call Fill only when those don't suffice; consuming just moves m_start forward. Once
 * StartTls has set m_ssl, Fill and WriteAll go through OpenSSL and WriteSome refuses to run.
 * Errors and timeouts leave as exceptions, while a peer's orderly close reaches the caller as
 * false or as an exception, depending on whether data was still expected.
 */
#include "bench/BenchConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// A server that stops answering ends the run with an error instead of hanging it; a healthy one
// answers a 100 MB transfer well within this.
constexpr timeval kIoTimeout{120, 0};

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

[[noreturn]] void ThrowTls(const std::string& what)
{
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, reason, sizeof reason);
    // ERR_get_error took only the oldest entry. The others must go too, since SSL_get_error and
    // the queue test in StartTls would judge a later call by them.
    ERR_clear_error();
    throw std::runtime_error(what + ": " + reason);
}

struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// One client context per trust anchor for the whole run: making a context costs more than a
// handshake, and a client measuring handshakes must not measure that.
SSL_CTX* ClientContext(const std::string& caFile)
{
    static std::map<std::string, std::unique_ptr<SSL_CTX, ContextFree>> contexts;
    // The first use of a file inserts an empty pointer, which the test below takes as "not made
    // yet".
    auto& ctx = contexts[caFile];
    if (!ctx) {
        ctx.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
            // A half-prepared context must not stay in the map: the next call would find it
            // non-null and hand it out without peer verification turned on.
            ctx.reset();
            ThrowTls("cannot use " + caFile);
        }
        // An OpenSSL client goes on after a failed certificate check by default; with this the
        // handshake fails instead.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }
    return ctx.get();
}

}  // namespace

BenchConnection::BenchConnection(const std::string& host, std::uint16_t port)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw std::runtime_error("not a numeric address: " + host);
    }
    m_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        ThrowErrno("socket");
    // Small commands and replies must not wait for Nagle's timer.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);

    int rc;
    do {
        rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), length);
    } while (rc < 0 && errno == EINTR);  // a signal during connect; the attempt goes on
    if (rc < 0) {
        // The destructor doesn't run when a constructor throws, so the socket is closed here;
        // close may overwrite the errno that the message needs.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
        ThrowErrno("connect to " + host + ":" + std::to_string(port));
    }
    // Fill leaves up to kReadSize consumed bytes in place and then adds kReadSize more, so this
    // much usually spares a reallocation; a long unread tail can still make the buffer grow.
    m_buffer.reserve(2 * kReadSize);
}

BenchConnection::~BenchConnection()
{
    // SSL_free accepts null, as on a plain connection, and doesn't close the socket, because
    // SSL_set_fd leaves its ownership here.
    SSL_free(m_ssl);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BenchConnection::StartTls(const std::string& caFile)
{
    // Buffered bytes have already left the socket: the handshake would miss them, and later reads
    // would take them for decrypted data.
    if (Unread() != 0)
        throw std::runtime_error("bytes arrived before the TLS handshake");
    m_ssl = SSL_new(ClientContext(caFile));
    // SSL_set1_host sets the name the certificate must carry, and the last call sends the same
    // name as SNI. Both are fixed, whatever address was connected to.
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1 || SSL_set1_host(m_ssl, "localhost") != 1 ||
        SSL_set_tlsext_host_name(m_ssl, "localhost") != 1)
        ThrowTls("cannot set up TLS");
    const int result = SSL_connect(m_ssl);
    if (result == 1)
        return true;
    const int error = SSL_get_error(m_ssl, result);
    // The empty error queue tells a cut connection from a failed handshake: a certificate that
    // doesn't verify leaves a queued reason and goes on to ThrowTls.
    if ((error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) && ERR_peek_error() == 0)
        return false;
    ThrowTls("TLS handshake");
}

void BenchConnection::WriteAll(std::string_view data)
{
    if (m_ssl != nullptr) {
        std::size_t written = 0;
        // Partial writes aren't enabled on the context, so success means that all the bytes were
        // taken and no loop is needed.
        if (!data.empty() && SSL_write_ex(m_ssl, data.data(), data.size(), &written) != 1)
            ThrowTls("TLS write");
        return;
    }
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)  // interrupted before anything went out: send again
                continue;
            // The socket is blocking, so this error means that SO_SNDTIMEO ran out.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                throw std::runtime_error("the server took nothing for two minutes");
            ThrowErrno("send");
        }
        // A send may take only a part: after 60 of 100 bytes, the loop goes on with the other 40.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::size_t BenchConnection::WriteSome(std::string_view data)
{
    // The raw send below would put unencrypted bytes into the middle of the TLS stream.
    if (m_ssl != nullptr)
        throw std::logic_error("WriteSome over TLS");
    for (;;) {
        // MSG_DONTWAIT holds for this one call; the socket stays blocking for the other methods.
        // So EAGAIN means a full socket buffer here, not a timeout as in WriteAll.
        const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<std::size_t>(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)  // interrupted before anything went out: send again
            ThrowErrno("send");
    }
}

void BenchConnection::Compact()
{
    if (m_start == 0)
        return;
    // With m_start at 300000 and a size of 310000, the 10000 unread bytes move to the front and
    // the size becomes 10000.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
}

bool BenchConnection::Fill()
{
    // Moving the unread tail to the front keeps the buffer from growing with the stream.
    if (m_start > kReadSize)
        Compact();
    const std::size_t old = m_buffer.size();
    // Room is made first and cut back to what arrived, so that filler never counts as unread.
    // Resizing may move the storage: a view into the buffer taken before Fill must be built anew
    // afterwards.
    m_buffer.resize(old + kReadSize);
    if (m_ssl != nullptr) {
        std::size_t read = 0;
        const int result = SSL_read_ex(m_ssl, m_buffer.data() + old, kReadSize, &read);
        m_buffer.resize(old + read);
        if (result == 1)
            return true;
        const int error = SSL_get_error(m_ssl, result);
        // This is the peer's TLS close notice. A connection cut without one is an error here,
        // whereas on a plain socket a read of 0 bytes is simply the end.
        if (error == SSL_ERROR_ZERO_RETURN)
            return false;
        ThrowTls("TLS read");
    }
    ssize_t got;
    do {
        got = ::recv(m_fd, m_buffer.data() + old, kReadSize, 0);
    } while (got < 0 && errno == EINTR);  // a signal before any byte arrived: read again
    if (got < 0) {
        m_buffer.resize(old);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            throw std::runtime_error("the server sent nothing for two minutes");
        ThrowErrno("recv");
    }
    m_buffer.resize(old + static_cast<std::size_t>(got));
    return got > 0;
}

bool BenchConnection::NextBufferedLine(std::string& line)
{
    const std::string_view unread(m_buffer.data() + m_start, Unread());
    // Only the pair ends a line. With "+OK\r" buffered nothing is consumed, and the line is found
    // once the "\n" has arrived.
    const std::size_t end = unread.find("\r\n");
    if (end == std::string_view::npos)
        return false;
    line.assign(unread.substr(0, end));
    m_start += end + 2;
    return true;
}

bool BenchConnection::TryReadLine(std::string& line)
{
    while (!NextBufferedLine(line)) {
        if (!Fill()) {
            // A close between lines is an orderly end; leftover bytes mean that a line was cut
            // off.
            if (Unread() == 0)
                return false;
            throw std::runtime_error("peer closed in the middle of a line");
        }
    }
    return true;
}

std::string BenchConnection::ReadLine()
{
    std::string line;
    if (!TryReadLine(line))
        throw std::runtime_error("peer closed the connection");
    return line;
}

std::uint64_t BenchConnection::SkipDotTerminated()
{
    static constexpr std::string_view kEmptyBody = ".\r\n";
    static constexpr std::string_view kTerminator = "\r\n.\r\n";
    std::uint64_t body = 0;
    // An empty body is the terminating line alone; otherwise the body ends with CR LF and the
    // terminator is found as CR LF "." CR LF, its first CR LF still belonging to the body.
    while (Unread() < kEmptyBody.size())
        if (!Fill())
            throw std::runtime_error("peer closed before the end of a multi-line answer");
    // Three bytes can be awaited without hanging, since the shortest complete answer has that
    // length. A dot-stuffed first line starts with ".." and can't match.
    if (std::string_view(m_buffer.data() + m_start, kEmptyBody.size()) == kEmptyBody) {
        m_start += kEmptyBody.size();
        return 0;
    }
    for (;;) {
        const std::string_view unread(m_buffer.data() + m_start, Unread());
        const std::size_t end = unread.find(kTerminator);
        if (end != std::string_view::npos) {
            // For "hi\r\n.\r\n", end is 2: the body counts 4 bytes with its CR LF, and m_start
            // moves on by 7.
            body += end + 2;
            m_start += end + kTerminator.size();
            return body;
        }
        // Keep the last bytes: the terminator may straddle two reads.
        const std::size_t keep = std::min(unread.size(), kTerminator.size() - 1);
        // Of 1000 bytes without a terminator, 996 are counted and dropped and 4 stay. Those 4 are
        // counted in a later round, so no byte counts twice.
        body += unread.size() - keep;
        m_start += unread.size() - keep;
        if (!Fill())
            throw std::runtime_error("peer closed before the end of a multi-line answer");
    }
}

void BenchConnection::SkipBytes(std::uint64_t count)
{
    for (;;) {
        const std::uint64_t here = std::min<std::uint64_t>(count, Unread());
        m_start += static_cast<std::size_t>(here);
        count -= here;
        // Tested before Fill, so that a count of 0, or one the buffer covers, never waits for the
        // peer. With 100000 bytes buffered and a count of 600000, 500000 remain to be read.
        if (count == 0)
            return;
        if (!Fill())
            throw std::runtime_error("peer closed in the middle of a literal");
    }
}

bool BenchConnection::ReadAvailable()
{
    // One read may bring several lines or only a part of one, so NextBufferedLine is to be called
    // until it returns false.
    return Fill();
}

}  // namespace bench
