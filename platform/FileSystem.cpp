#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr mode_t kPrivateFileMode = 0600;  // mail is for its owner only
constexpr mode_t kPrivateDirectoryMode = 0700;

WriteFaultHook& FaultHook()
{
    static WriteFaultHook hook;
    return hook;
}

// Refuses held files in the way a share-mode violation would: with EBUSY.
bool RefuseHeld(const std::string& path)
{
    if (!IsHeldPath(path))
        return false;
    errno = EBUSY;
    return true;
}

bool LinkThenUnlink(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(to.c_str());  // undo, so that the file keeps exactly one of its two names
    errno = error;
    return false;
}

bool CopyContent(int from, int to)
{
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(from, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;  // interrupted before anything was read
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, block, static_cast<std::size_t>(got)))
            return false;
    }
}

}  // namespace

CreateResult CreateExclusive(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (!fd)
        return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    return fd.Reset() ? CreateResult::Created : CreateResult::Failed;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (RefuseHeld(from))
        return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: this file system does not know the flag; ENOSYS: nor does the kernel.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return LinkThenUnlink(from, to);
}

CreateResult LinkNoReplace(const std::string& existing, const std::string& to)
{
    if (RefuseHeld(existing))
        return CreateResult::Failed;
    if (::link(existing.c_str(), to.c_str()) == 0)
        return CreateResult::Created;
    return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
}

CreateResult CopyNoReplace(const std::string& from, const std::string& to)
{
    UniqueFd source = OpenForReading(from);
    if (!source)
        return CreateResult::Failed;
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (!target)
        return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    const bool copied = CopyContent(source.Get(), target.Get()) && ::fsync(target.Get()) == 0;
    if (target.Reset() && copied)
        return CreateResult::Created;
    ::unlink(to.c_str());
    return CreateResult::Failed;
}

bool MoveReplace(const std::string& from, const std::string& to)
{
    if (RefuseHeld(from) || RefuseHeld(to))
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path)
{
    if (RefuseHeld(path))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool CreateDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), kPrivateDirectoryMode) == 0;
}

bool SyncDirectory(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    const bool synced = ::fsync(fd.Get()) == 0;
    return fd.Reset() && synced;
}

UniqueFd OpenForReading(const std::string& path)
{
    // Open first and check the descriptor, so the check and the open concern the same file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd && IsHeld(fd.Get())) {
        fd.Reset();
        errno = EBUSY;
    }
    return fd;
}

HeldFd OpenHeldForAppend(const std::string& path)
{
    return HeldFd::Hold(UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)));
}

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::uint64_t> FileSize(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        if (FaultHook() && FaultHook()()) {
            errno = ENOSPC;
            return false;
        }
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;  // interrupted before anything was written
        if (written < 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

WriteFaultHook SetWriteFaultHook(WriteFaultHook hook)
{
    return std::exchange(FaultHook(), std::move(hook));
}

}  // namespace platform
