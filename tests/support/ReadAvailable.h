// Reading the bytes a socket holds now, without waiting: the test and fuzz peers take a
// conversation's replies this way between turns of the loop.
#pragma once

#include <cerrno>
#include <string>
#include <sys/socket.h>

namespace testsupport {

// Appends to `into` whatever `fd` holds now. False once the stream has ended or failed: the
// other side has closed.
inline bool ReadAvailable(int fd, std::string& into)
{
    char block[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (got > 0) {
            into.append(block, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace testsupport
