#include "platform/UniqueFd.h"

#include <unistd.h>

namespace platform {

Result<void> UniqueFd::Close()
{
    if (m_fd < 0)
        return {};
    // No retry on EINTR: on Linux the descriptor is released even when close() is interrupted.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!closed)
        return Failure::FromErrno();
    return {};
}

}  // namespace platform
