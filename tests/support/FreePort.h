#pragma once

#include <cstdint>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago: the kernel picks it for a socket bound to
// port 0, which is closed again. 0 when no socket could be bound.
std::uint16_t FreeLoopbackPort();

}  // namespace testsupport
