// Exclusive holds on files, in place of the share modes Linux does not have.
// A file held by this process cannot be opened, moved, linked or deleted through the file layer
// (platform/FileSystem.h) until the hold ends. Holds are keyed by the file's identity (device and
// inode), not by the spelling of its path, so "Mail/x" and "./Mail/x" are one file; the held
// descriptor keeps the inode alive, so the identity cannot be reused while the hold lasts.
// One thread uses the registry, so it has no lock.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/UniqueFd.h"

namespace platform {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// A descriptor together with the hold on its file; closing or destroying it ends the hold.
class HeldFd {
public:
    HeldFd() = default;
    // A writer that cares whether its data reached the disk closes through Close() first.
    ~HeldFd() { (void)Close(); }
    HeldFd(HeldFd&& other) noexcept;
    HeldFd& operator=(HeldFd&& other) noexcept;
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;

    // Takes the hold on the file behind `fd`; fails (and closes `fd`) when it is held already.
    static Result<HeldFd> Hold(UniqueFd fd);

    int Get() const { return m_fd.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_fd); }

    // Ends the hold and closes; fails when close() did.
    Result<void> Close();

private:
    UniqueFd m_fd;
    FileId m_id;
};

// True when the file that `fd` refers to is held.
bool IsHeld(int fd);

// True when the file of that identity is held (for a caller that has stat'ed it already).
bool IsHeldId(const FileId& id);

// True when the directory entry `path` (not followed if it is a symbolic link) is a held file.
bool IsHeldPath(const std::string& path);

}  // namespace platform
