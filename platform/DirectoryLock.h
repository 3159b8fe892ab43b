// An exclusive lock on a directory, for a change to several of its files that other processes of
// the same user may make or read at the same time. The lock is the kernel's (flock): it lasts as
// long as the descriptor and ends with the process, so a crashed holder never blocks.
#pragma once

#include <string>

#include "platform/Failure.h"
#include "platform/UniqueFd.h"

namespace platform {

// Creates the directory (0700) when it is missing, then waits until this process holds the lock.
Result<UniqueFd> LockDirectory(const std::string& path);

}  // namespace platform
