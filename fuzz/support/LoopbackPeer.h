// The peer's end of a real loopback TCP connection whose other end a conversation object holds,
// accepted as the listener accepts. Arrivals reach the conversation through the event loop's
// readiness, so that what the socket layer does with them (urgent data, a hang-up) is part of
// what is tried.
#pragma once

#include <string>
#include <string_view>

#include "platform/PollDispatcher.h"

class CConvSocket;

namespace fuzzsupport {

class LoopbackPeer {
public:
    LoopbackPeer();  // connected and accepted; IsOpen() tells whether that worked
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool IsOpen() const { return m_fd >= 0 && m_convFd >= 0; }

    // Hands the accepted end to the conversation, which owns it from then on. The current
    // dispatcher must be `loop` from here on.
    void AttachTo(CConvSocket& conv);

    // Sends `bytes` (the first as TCP urgent data when `urgentFirst`) and runs `loop` until the
    // conversation has taken them all or has closed. Returns the number of bytes sent.
    std::size_t Feed(platform::PollDispatcher& loop, CConvSocket& conv, std::string_view bytes, bool urgentFirst);

    // Closes the peer's end and runs `loop` until the conversation has noticed.
    void Hangup(platform::PollDispatcher& loop, CConvSocket& conv);

    // What the conversation has sent so far, once it has all arrived.
    std::string Drain(const CConvSocket& conv);

private:
    int m_fd = -1;
    int m_convFd = -1;  // the conversation's end, accepted; owned by the conversation after AttachTo
    bool m_bAttached = false;
};

}  // namespace fuzzsupport
