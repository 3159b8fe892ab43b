// The test's end of a socket pair whose other end is handed to a conversation object, so that a
// test decides exactly which bytes make up each arrival and calls the notifications itself.
#pragma once

#include <string>
#include <string_view>

class CConvSocket;

namespace testsupport {

class SocketPairPeer {
public:
    SocketPairPeer();  // both ends non-blocking, like accepted connections
    ~SocketPairPeer();
    SocketPairPeer(const SocketPairPeer&) = delete;
    SocketPairPeer& operator=(const SocketPairPeer&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // Hands the other end to the conversation, which owns it from then on.
    void AttachTo(CConvSocket& conv);

    // Writes `bytes` and calls conv.OnReceive once: one arrival. Input larger than the socket
    // buffer arrives in as many pieces as the buffer needs. Stops early when the conversation
    // has closed its end or holds its input; returns the number of bytes written.
    std::size_t Feed(CConvSocket& conv, std::string_view bytes);

    // Writes `bytes` without calling the conversation: it hears of them through the event loop.
    bool Write(std::string_view bytes);

    // Takes whatever the conversation has sent, without waiting; notes the end of the stream.
    std::string Drain();
    bool ConvClosed() const { return m_bConvClosed; }

    // Closes the test's end: the conversation's next notification sees the peer gone.
    void Close();
    // Ends only what the test sends; the conversation's replies can still be read.
    void CloseSending();

private:
    int m_fd = -1;
    int m_convFd = -1;  // until AttachTo
    bool m_bConvClosed = false;
};

}  // namespace testsupport
