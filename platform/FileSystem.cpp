/*
 * Creates, opens, moves, links, copies, syncs and deletes files through Linux system calls,
 * turning errno into a Failure. Moves, links and deletes first ask by name whether a file is held,
 * while OpenRegular asks by the identity of the file it opened. Both copying routes share
 * CopyContent, which alternates ReadFileSome and WriteAll, and sync the new file before reporting
 * success. The three fault hooks are process-wide state that the read, write and sync functions
 * consult before their system call.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// The umask can take bits away from these modes but never add any.
constexpr mode_t kPrivateFileMode = 0600;  // mail is for its owner only
constexpr mode_t kPrivateDirectoryMode = 0700;

// The hook is a function-local static, built on first use, so it is ready even if called during
// static initialisation. The reference lets the setter swap it in place.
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

// Done when the system call that returned `status` worked, else why it failed.
Result<void> Checked(int status)
{
    // errno is read here, so the system call should be the argument itself, with nothing run in
    // between.
    if (status == 0)
        return {};
    return Failure::FromErrno();
}

// Refuses held files in the way a share-mode violation would: with EBUSY.
Result<void> RefuseHeld(const std::string& path)
{
    // A name that cannot be looked up passes as not held; the operation that follows then reports
    // the real reason, such as a missing file.
    if (!IsHeldPath(path))
        return {};
    return Failure::FromErrno(EBUSY);
}

Result<void> LinkThenUnlink(const std::string& from, const std::string& to)
{
    // link fails with EEXIST when the name is taken, which keeps the no-replace promise without a
    // separate check.
    if (::link(from.c_str(), to.c_str()) != 0)
        return Failure::FromErrno();
    if (::unlink(from.c_str()) == 0)
        return {};
    // Captured before the undo, whose own unlink may change errno.
    Failure failure = Failure::FromErrno();
    ::unlink(to.c_str());  // undo, so that the file keeps exactly one of its two names
    return failure;
}

Result<void> CopyContent(int from, int to)
{
    char block[65536];
    for (;;) {
        // With full reads, a file of 150000 bytes goes over in blocks of 65536, 65536 and 18928;
        // the next read returns 0 and ends the loop.
        const Result<std::size_t> got = ReadFileSome(from, block, sizeof block);
        if (!got)
            return got.Error();
        if (*got == 0)
            return {};
        if (Result<void> written = WriteAll(to, block, *got); !written)
            return written;
    }
}

// Opens without following a symbolic link or waiting on a FIFO, and keeps the descriptor only
// when it is a regular file that nobody holds; the checks concern the file opened, not the name.
Result<UniqueFd> OpenRegular(const std::string& path, int flags)
{
    // O_NOFOLLOW makes a symbolic link as the last component fail, and O_NONBLOCK lets a FIFO
    // without a writer open at once, so that the S_ISREG check can refuse it.
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return Failure::FromErrno();
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return Failure::FromErrno();
    if (!S_ISREG(info.st_mode))
        return Failure::FromErrno(EINVAL);
    if (IsHeldId(FileId{info.st_dev, info.st_ino}))
        return Failure::FromErrno(EBUSY);
    return fd;
}

std::string DirectoryOf(const std::string& path)
{
    // "a/b/c" gives "a/b", "/c" gives "/" and a bare "c" gives ".", so the result can be opened as
    // a directory.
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

// Keeps the reason but overrides the kind: a source that turns out Missing during the copy is
// still reported as NotCopied.
Failure NotCopied(Failure failure)
{
    failure.kind = Failure::Kind::NotCopied;
    return failure;
}

// The cross-volume half of MoveReplace: `to` gets a complete, durable copy before `from` goes.
Result<void> CopyAcross(const std::string& from, const std::string& to)
{
    const Result<UniqueFd> source = OpenRegular(from, O_RDONLY);
    if (!source)
        return NotCopied(source.Error());
    const std::string directory = DirectoryOf(to);
    // A unique scratch name beside the target: a reader of the directory never sees a partial
    // file under the target's own name.
    std::string scratch = directory + "/.copy." + BaseNameOf(to) + ".XXXXXX";
    // mkostemp replaces the X's inside scratch itself, so the later rename and unlink use the real
    // name. The file is created exclusively with mode 0600, and lying in the target's directory it
    // can be renamed without crossing file systems.
    UniqueFd target(::mkostemp(scratch.data(), O_CLOEXEC));
    if (!target)
        return NotCopied(Failure::FromErrno());
    Result<void> done = CopyContent(source->Get(), target.Get());
    if (done)
        done = SyncFile(target.Get());
    // Close runs even after a failed copy, but its error counts only when nothing failed earlier,
    // so the first cause is the one reported.
    if (Result<void> closed = target.Close(); !closed && done)
        done = std::move(closed);
    // Renamed only after the content was synced, so the target's name does not lead to data still
    // waiting to be written.
    if (done)
        done = Checked(::rename(scratch.c_str(), to.c_str()));
    if (!done) {
        ::unlink(scratch.c_str());
        // The original was only read up to here, so it remains under its old name.
        return NotCopied(done.Error());
    }
    // The new name must be on disk before the old one is removed from the other file system.
    done = SyncDirectory(directory);
    if (done)
        done = Checked(::unlink(from.c_str()));
    if (!done) {
        ::unlink(to.c_str());  // keep the message in exactly one place: where it was
        return NotCopied(done.Error());
    }
    return {};
}

}  // namespace

Result<HeldFd> CreateHeldExclusive(int directoryFd, const std::string& name)
{
    // Resolving a relative name against directoryFd keeps the creation in that directory even if
    // its path is renamed meanwhile.
    UniqueFd fd(::openat(directoryFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kPrivateFileMode));
    if (!fd)
        return Failure::FromErrno();
    return HeldFd::Hold(std::move(fd));
}

Result<UniqueFd> OpenDirectory(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return Failure::FromErrno();
    return fd;
}

Result<void> RenameNoReplace(const std::string& from, const std::string& to)
{
    if (Result<void> free = RefuseHeld(from); !free)
        return free;
    // The kernel checks for a taken name and renames in one step, so no other process can slip a
    // file in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL: this file system does not know the flag; ENOSYS: nor does the kernel.
    if (errno != EINVAL && errno != ENOSYS)
        return Failure::FromErrno();
    return LinkThenUnlink(from, to);
}

Result<void> LinkNoReplace(const std::string& existing, const std::string& to)
{
    if (Result<void> free = RefuseHeld(existing); !free)
        return free;
    return Checked(::link(existing.c_str(), to.c_str()));
}

Result<void> CopyNoReplace(const std::string& from, const std::string& to)
{
    // Opened before the target is created, so a missing or held source leaves no empty file
    // behind.
    const Result<UniqueFd> source = OpenForReading(from);
    if (!source)
        return source.Error();
    // O_EXCL guarantees that the file is new, which is why a later failure may unlink this name
    // without destroying an older file.
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (!target)
        return Failure::FromErrno();
    Result<void> done = CopyContent(source->Get(), target.Get());
    if (done)
        done = SyncFile(target.Get());
    if (Result<void> closed = target.Close(); !closed && done)
        done = std::move(closed);
    if (!done)
        ::unlink(to.c_str());
    return done;
}

Result<void> MoveReplace(const std::string& from, const std::string& to)
{
    if (Result<void> free = RefuseHeld(from); !free)
        return free;
    // The target is checked too, because the rename would take the name away from a held file
    // there.
    if (Result<void> free = RefuseHeld(to); !free)
        return free;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    // EXDEV means the two paths are on different file systems; only then is copying tried.
    if (errno != EXDEV)
        return Failure::FromErrno();
    return CopyAcross(from, to);
}

Result<void> DeleteFile(const std::string& path)
{
    if (Result<void> free = RefuseHeld(path); !free)
        return free;
    return Checked(::unlink(path.c_str()));
}

Result<void> CreateDirectory(const std::string& path)
{
    return Checked(::mkdir(path.c_str(), kPrivateDirectoryMode));
}

Result<void> SyncFile(int fd)
{
    // The hook is tested for emptiness first, since calling an empty std::function throws.
    if (SyncHook() && SyncHook()(SyncTarget::File))
        return Failure::FromErrno(EIO);
    return Checked(::fsync(fd));
}

Result<void> SyncDirectory(int directoryFd)
{
    if (SyncHook() && SyncHook()(SyncTarget::Directory))
        return Failure::FromErrno(EIO);
    return Checked(::fsync(directoryFd));
}

Result<void> SyncDirectory(const std::string& path)
{
    Result<UniqueFd> fd = OpenDirectory(path);
    if (!fd)
        return fd.Error();
    Result<void> done = SyncDirectory(fd->Get());
    // The descriptor is closed whether or not the sync worked, and a sync failure takes precedence
    // over a close failure.
    if (Result<void> closed = fd->Close(); !closed && done)
        done = std::move(closed);
    return done;
}

Result<UniqueFd> OpenForReading(const std::string& path)
{
    return OpenRegular(path, O_RDONLY);
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    // Any lstat failure, such as a directory that may not be searched, also counts as false.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool EntryExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

Result<std::uint64_t> FileSize(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return Failure::FromErrno();
    if (!S_ISREG(info.st_mode))
        return Failure::FromErrno(EINVAL);
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> WriteAll(int fd, const char* data, std::size_t size)
{
    // If 4 of 10 bytes are taken, the next turn writes the remaining 6 from data + 4. The hook is
    // asked on every turn, and a size of 0 returns at once without asking it.
    while (size > 0) {
        if (WriteHook() && WriteHook()())
            return Failure::FromErrno(ENOSPC);
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;  // interrupted before anything was written
        if (written < 0)
            return Failure::FromErrno();
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Result<std::size_t> ReadFileSome(int fd, char* data, std::size_t size)
{
    // Asked once per call, outside the retry loop, so an interrupted read does not ask again. A
    // count below size does not by itself mean the end of the file.
    if (ReadHook() && ReadHook()())
        return Failure::FromErrno(EIO);
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)  // a signal interrupted the read; nothing was lost
            return Failure::FromErrno();
    }
}

Result<std::size_t> ReadFileAt(int fd, char* data, std::size_t size, std::uint64_t offset)
{
    // Shares the read hook with ReadFileSome, so one hook fails both kinds of read.
    if (ReadHook() && ReadHook()())
        return Failure::FromErrno(EIO);
    for (;;) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return Failure::FromErrno();
    }
}

WriteFaultHook SetWriteFaultHook(WriteFaultHook hook)
{
    // Handing back the old hook lets a caller restore it afterwards.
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
