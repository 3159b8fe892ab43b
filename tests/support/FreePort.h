#pragma once

#include <cstdint>

namespace testsupport {

// A TCP port that was free on every address of both families a moment ago, below the kernel's
// ephemeral range, and reserved against the picks of other tests until this process ends. 0 when
// none could be found.
std::uint16_t FreeLoopbackPort();

}  // namespace testsupport
