#include "platform/UniqueFd.h"

#include <unistd.h>

namespace platform {

bool UniqueFd::Reset()
{
    if (m_fd < 0)
        return true;
    // No retry on EINTR: on Linux the descriptor is released even when close() is interrupted.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return closed;
}

}  // namespace platform
