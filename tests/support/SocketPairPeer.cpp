/*
 * Joins a test to a conversation through a Unix stream socket pair, keeping one descriptor and
 * passing the other on. AttachTo has to come before Feed, so that OnReceive finds the bytes Feed
 * has just sent. A failed socketpair leaves both descriptors at -1, which IsOpen reports.
 */
#include "support/SocketPairPeer.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "net/ConvSocket.h"
#include "support/ReadAvailable.h"

namespace testsupport {

SocketPairPeer::SocketPairPeer()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    m_fd = ends[0];
    m_convFd = ends[1];
}

SocketPairPeer::~SocketPairPeer()
{
    Close();
    if (m_convFd >= 0)
        ::close(m_convFd);
}

void SocketPairPeer::AttachTo(CConvSocket& conv)
{
    conv.Attach(m_convFd);
    // Given up here, so the destructor does not close a descriptor the conversation now owns.
    m_convFd = -1;
}

std::size_t SocketPairPeer::Feed(CConvSocket& conv, std::string_view bytes)
{
    std::size_t written = 0;
    do {
        const ssize_t sent = ::send(m_fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return written;  // the conversation has closed its end
        if (sent > 0)
            written += static_cast<std::size_t>(sent);
        // Reached also when the send found the buffer full: the conversation's reading is what
        // makes room for the rest.
        conv.OnReceive(0);
    } while (written < bytes.size() && conv.IsBusy() && !conv.IsInputHeld());
    return written;
}

bool SocketPairPeer::Write(std::string_view bytes)
{
    ssize_t sent;
    do
        sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A partial send counts as failure, though its first bytes have already gone out.
    return sent == static_cast<ssize_t>(bytes.size());
}

std::string SocketPairPeer::Drain()
{
    std::string received;
    if (m_fd >= 0 && !ReadAvailable(m_fd, received))
        m_bConvClosed = true;
    return received;
}

void SocketPairPeer::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void SocketPairPeer::CloseSending()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

}  // namespace testsupport
