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

Result<FileId> IdentityOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Failure::FromErrno();
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace

HeldFd::HeldFd(HeldFd&& other) noexcept : m_fd(std::move(other.m_fd)), m_id(other.m_id) {}

HeldFd& HeldFd::operator=(HeldFd&& other) noexcept
{
    if (this != &other) {
        (void)Close();
        m_fd = std::move(other.m_fd);
        m_id = other.m_id;
    }
    return *this;
}

Result<HeldFd> HeldFd::Hold(UniqueFd fd)
{
    if (!fd)
        return Failure::FromErrno(EBADF);
    const Result<FileId> id = IdentityOf(fd.Get());
    if (!id)
        return id.Error();
    if (!HeldFiles().insert(*id).second)
        return Failure::FromErrno(EBUSY);
    HeldFd held;
    held.m_fd = std::move(fd);
    held.m_id = *id;
    return held;
}

Result<void> HeldFd::Close()
{
    if (!m_fd)
        return {};
    HeldFiles().erase(m_id);
    return m_fd.Close();
}

bool IsHeld(int fd)
{
    const Result<FileId> id = IdentityOf(fd);
    return id && HeldFiles().contains(*id);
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
