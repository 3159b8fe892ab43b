#include "platform/UniqueFd.h"

#include <unistd.h>

namespace platform {

std::optional<Failure> UniqueFd::Reset()
{
    if (m_fd < 0)
        return std::nullopt;
    // No retry on EINTR: on Linux the descriptor is released even when close() is interrupted.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!closed)
        return Failure::FromErrno();
    return std::nullopt;
}

}  // namespace platform
