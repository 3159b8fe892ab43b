#include "platform/HeldPaths.h"

#include <cerrno>
#include <set>
#include <sys/stat.h>

namespace platform {

namespace {

std::set<FileId>& HeldFiles()
{
    // Never destroyed: a spool file still open when the program ends is closed by the static
    // listeners' destructors, which may run after any function-local static made later.
    static auto* held = new std::set<FileId>;
    return *held;
}

bool IdentityOf(int fd, FileId& id)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

}  // namespace

HeldFd::HeldFd(HeldFd&& other) noexcept : m_fd(std::move(other.m_fd)), m_id(other.m_id) {}

HeldFd& HeldFd::operator=(HeldFd&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::move(other.m_fd);
        m_id = other.m_id;
    }
    return *this;
}

HeldFd HeldFd::Hold(UniqueFd fd)
{
    HeldFd held;
    FileId id;
    if (!fd || !IdentityOf(fd.Get(), id))
        return held;
    if (!HeldFiles().insert(id).second) {
        errno = EBUSY;
        return held;
    }
    held.m_fd = std::move(fd);
    held.m_id = id;
    return held;
}

bool HeldFd::Close()
{
    if (!m_fd)
        return true;
    HeldFiles().erase(m_id);
    return m_fd.Reset();
}

bool IsHeld(int fd)
{
    FileId id;
    return IdentityOf(fd, id) && HeldFiles().contains(id);
}

bool IsHeldId(const FileId& id)
{
    return HeldFiles().contains(id);
}

bool IsHeldPath(const std::string& path)
{
    if (HeldFiles().empty())
        return false;  // the common case costs no system call
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return HeldFiles().contains(FileId{info.st_dev, info.st_ino});
}

}  // namespace platform
