// The resident memory of another process, read from /proc, for showing that a server's memory
// stays flat whatever the size of the message it handles.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace bench {

struct MemoryFigures {
    std::uint64_t rssKiB = 0;  // VmRSS: resident now
    std::uint64_t hwmKiB = 0;  // VmHWM: the peak since start or since the last ResetPeak
};

// Throws std::runtime_error when the process is gone or its status is unreadable.
MemoryFigures ReadMemory(pid_t pid);

// Lowers the peak to the current resident size (clear_refs "5"), so that the next reading
// shows the peak of one transfer alone. False when the kernel or our rights do not allow it;
// the peak then covers the whole life of the process.
bool ResetPeak(pid_t pid);

}  // namespace bench
