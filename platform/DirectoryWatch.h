// Follows the entries of one directory through inotify, so that a view of it can be kept up to
// date without reading the directory again: the changes made by this process and by anyone else.
#pragma once

#include <string>
#include <vector>

#include "platform/Failure.h"
#include "platform/UniqueFd.h"

namespace platform {

struct DirectoryChange {
    enum class Kind { Added, Removed };
    Kind kind;
    std::string name;
    bool isDirectory;
};

class DirectoryWatch {
public:
    // Starts following `path`; fails when inotify cannot watch it (it is missing, or the
    // per-user inotify limits are reached).
    Result<void> Start(const std::string& path);
    void Stop();
    bool IsActive() const { return static_cast<bool>(m_fd); }
    // The inotify descriptor, readable when changes wait; -1 when nothing is watched.
    int Fd() const { return m_fd.Get(); }

    // The changes since the last call, in order, without waiting. Fails when nothing is watched
    // or the watch lost track (events overflowed, or the directory itself was removed or
    // renamed): the watch has then stopped, and the caller must read the directory afresh.
    Result<std::vector<DirectoryChange>> TakeChanges();

private:
    UniqueFd m_fd;
};

}  // namespace platform
