#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr mode_t kPrivateFileMode = 0600;  // mail is for its owner only
constexpr mode_t kPrivateDirectoryMode = 0700;

WriteFaultHook& WriteHook()
{
    static WriteFaultHook hook;
    return hook;
}

SyncFaultHook& SyncHook()
{
    static SyncFaultHook hook;
    return hook;
}

ReadFaultHook& ReadHook()
{
    static ReadFaultHook hook;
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

// Opens without following a symbolic link or waiting on a FIFO, and keeps the descriptor only
// when it is a regular file that nobody holds; the checks concern the file opened, not the name.
UniqueFd OpenRegular(const std::string& path, int flags)
{
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return fd;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return UniqueFd();
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (IsHeldId(FileId{info.st_dev, info.st_ino})) {
        errno = EBUSY;
        return UniqueFd();
    }
    return fd;
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cross-volume half of MoveReplace: `to` gets a complete, durable copy before `from` goes.
MoveResult CopyAcross(const std::string& from, const std::string& to)
{
    const UniqueFd source = OpenRegular(from, O_RDONLY);
    if (!source)
        return MoveResult::CopyFailed;
    const std::string directory = DirectoryOf(to);
    // A unique scratch name beside the target: a reader of the directory never sees a partial
    // file under the target's own name.
    std::string scratch = directory + "/.copy." + BaseNameOf(to) + ".XXXXXX";
    UniqueFd target(::mkostemp(scratch.data(), O_CLOEXEC));
    if (!target)
        return MoveResult::CopyFailed;
    const bool copied = CopyContent(source.Get(), target.Get()) && SyncFile(target.Get());
    const bool closed = target.Reset();
    if (!copied || !closed || ::rename(scratch.c_str(), to.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return MoveResult::CopyFailed;
    }
    // The new name must be on disk before the old one is removed from the other file system.
    if (!SyncDirectory(directory) || ::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());  // keep the message in exactly one place: where it was
        return MoveResult::CopyFailed;
    }
    return MoveResult::Moved;
}

}  // namespace

CreatedFile CreateHeldExclusive(int directoryFd, const std::string& name)
{
    UniqueFd fd(::openat(directoryFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kPrivateFileMode));
    if (!fd)
        return {errno == EEXIST ? CreateResult::Exists : CreateResult::Failed, HeldFd()};
    HeldFd held = HeldFd::Hold(std::move(fd));
    if (!held)
        return {CreateResult::Failed, HeldFd()};
    return {CreateResult::Created, std::move(held)};
}

UniqueFd OpenDirectory(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    const bool copied = CopyContent(source.Get(), target.Get()) && SyncFile(target.Get());
    if (target.Reset() && copied)
        return CreateResult::Created;
    ::unlink(to.c_str());
    return CreateResult::Failed;
}

MoveResult MoveReplace(const std::string& from, const std::string& to)
{
    if (RefuseHeld(from) || RefuseHeld(to))
        return MoveResult::NotMoved;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return MoveResult::Moved;
    if (errno != EXDEV)
        return MoveResult::NotMoved;
    return CopyAcross(from, to);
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

bool SyncFile(int fd)
{
    if (SyncHook() && SyncHook()(SyncTarget::File)) {
        errno = EIO;
        return false;
    }
    return ::fsync(fd) == 0;
}

bool SyncDirectory(int directoryFd)
{
    if (SyncHook() && SyncHook()(SyncTarget::Directory)) {
        errno = EIO;
        return false;
    }
    return ::fsync(directoryFd) == 0;
}

bool SyncDirectory(const std::string& path)
{
    UniqueFd fd = OpenDirectory(path);
    if (!fd)
        return false;
    const bool synced = SyncDirectory(fd.Get());
    return fd.Reset() && synced;
}

UniqueFd OpenForReading(const std::string& path)
{
    return OpenRegular(path, O_RDONLY);
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool EntryExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> FileSize(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        if (WriteHook() && WriteHook()()) {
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

ssize_t ReadFileSome(int fd, char* data, std::size_t size)
{
    if (ReadHook() && ReadHook()()) {
        errno = EIO;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;  // a signal interrupted the read; nothing was lost
        return got;
    }
}

WriteFaultHook SetWriteFaultHook(WriteFaultHook hook)
{
    return std::exchange(WriteHook(), std::move(hook));
}

SyncFaultHook SetSyncFaultHook(SyncFaultHook hook)
{
    return std::exchange(SyncHook(), std::move(hook));
}

ReadFaultHook SetReadFaultHook(ReadFaultHook hook)
{
    return std::exchange(ReadHook(), std::move(hook));
}

}  // namespace platform
