// One running instance per user: a lock on a file that the running instance holds for its whole
// life. The kernel drops the lock when the process ends, so a crashed instance never blocks.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock for `name`; false when another process does
    // (or no lock file could be made, which is treated the same so that two never run).
    bool Acquire(const std::string& name);

    // $XDG_RUNTIME_DIR, else the per-user maker directory under the configuration home.
    static std::string LockDirectory();

private:
    int m_fd = -1;
};

}  // namespace platform
