// One running instance per user: a lock on a file that the running instance holds for its whole
// life. The kernel drops the lock when the process ends, so a crashed instance never blocks.
#pragma once

#include <string>

#include "platform/Failure.h"

namespace platform {

class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Done when this process now holds the lock for `name`; a failure when another process
    // does, or when no lock file could be made (callers treat both alike, so that two never run).
    Result<void> Acquire(const std::string& name);

    // $XDG_RUNTIME_DIR, else the per-user maker directory under the configuration home.
    static std::string LockDirectory();

private:
    int m_fd = -1;
};

}  // namespace platform
