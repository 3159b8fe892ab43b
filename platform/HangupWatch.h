// Tells when the peer of a connection hangs up (or the connection fails) without reading from
// it: what the peer sent before stays in the socket for whoever reads it later.
#pragma once

#include "platform/EventDispatcher.h"
#include "platform/Failure.h"
#include "platform/UniqueFd.h"

namespace platform {

class HangupWatch {
public:
    HangupWatch() = default;
    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;

    // Calls `onHangup` on the loop's thread once the peer of `fd` has closed its end (also only
    // its sending half) or the connection failed, until Reset; replaces an earlier watch.
    Result<void> Watch(int fd, EventDispatcher::Callback onHangup);
    void Reset();

private:
    // An epoll set that holds `fd` for its hang-up alone: it turns readable when that comes, so
    // an ordinary read watch on it serves every dispatcher.
    UniqueFd m_events;
    ReadWatch m_watch;
};

}  // namespace platform
