// Turns SIGTERM, SIGINT and SIGHUP into a readable descriptor, so that the event loop (never the
// signal handler) ends the program in order.
#pragma once


#include "platform/Failure.h"

namespace platform {

class SignalPipe {
public:
    // Installs the handlers; fails when the pipe cannot be made.
    Result<void> Install();
    ~SignalPipe();

    // Readable after one of the signals arrived.
    int ReadFd() const { return m_fds[0]; }
    // Empties the pipe; returns the last signal number received, 0 if none.
    int Drain();

private:
    int m_fds[2] = {-1, -1};
};

}  // namespace platform
