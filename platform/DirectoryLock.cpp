/*
 * Creates and opens a directory, then waits for an exclusive flock on it, handing the locked
 * descriptor to the caller.
 */
#include "platform/DirectoryLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "platform/XdgPaths.h"

namespace platform {

Result<UniqueFd> LockDirectory(const std::string& path)
{
    if (const Result<void> made = MakeDirectories(path, 0700); !made)
        return Failure{"cannot create the directory " + path + ": " + made.Error().reason};
    // Close-on-exec matters: a program started meanwhile would inherit the descriptor and keep the
    // lock held.
    UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return Failure{"cannot open the directory " + path + ": " + Failure::FromErrno().reason};
    while (::flock(directory.Get(), LOCK_EX) != 0) {
        // A signal may interrupt the wait; only other errors end it.
        if (errno != EINTR)
            return Failure{"cannot lock the directory " + path + ": " + Failure::FromErrno().reason};
    }
    return directory;
}

}  // namespace platform
