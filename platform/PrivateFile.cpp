#include "platform/PrivateFile.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Failure Describe(const std::string& what, const std::string& path, const std::string& reason)
{
    return Failure{what + " " + path + ": " + reason};
}

std::string DirectoryOf(const std::string& path)
{
    // "settings" gives ".", "/settings" gives "/", and "/a/settings" gives "/a".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim,
                        info.st_mode};
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    // The change time is compared as well because a program can set the modification time back
    // after a rewrite, but not the change time.
    return device == other.device && inode == other.inode && size == other.size
        && SameTime(modified, other.modified) && SameTime(changed, other.changed)
        && mode == other.mode;
}

Result<FileIdentity> IdentifyFile(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, as the open in ReadSmallFile does, so the two identities are
    // comparable.
    if (::stat(path.c_str(), &info) != 0)
        return Failure::FromErrno();
    return FileIdentity::Of(info);
}

Result<FileContents> ReadSmallFile(const std::string& path, std::size_t maxSize)
{
    // O_NONBLOCK: opening a FIFO put at the path must not hang the caller's event loop.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0)
        return Failure::FromErrno();
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        return Failure::FromErrno();
    if (!S_ISREG(info.st_mode))
        return Failure::FromErrno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    FileContents contents{{}, FileIdentity::Of(info)};
    // Straight into the text, sized by the file (and a byte more, to meet its end in the same
    // read), grown should the file grow meanwhile.
    std::string& text = contents.text;
    text.resize(std::min(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), maxSize) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == text.size())
            text.resize(std::min(size * 2, maxSize + 1));
        const ssize_t got = ::read(file.Get(), text.data() + size, text.size() - size);
        if (got < 0) {
            if (errno == EINTR)  // interrupted by a signal before anything was read
                continue;
            return Failure::FromErrno();
        }
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
        if (size > maxSize)
            return Failure::FromErrno(EFBIG);
    }
    text.resize(size);
    return contents;
}

Result<std::string> WriteFileBeside(const std::string& path, std::string_view text, mode_t mode)
{
    const std::string directory = DirectoryOf(path);
    if (const Result<void> made = MakeDirectories(directory, 0700); !made)
        return Describe("cannot create the directory", directory, made.Error().reason);

    std::string temporary = path + ".XXXXXX";
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        return Describe("cannot create a temporary file in", directory, std::strerror(errno));
    // mkostemp asks for 0600 and the umask may take bits away: the mode is set as asked.
    Result<void> written;
    if (::fchmod(file.Get(), mode) != 0)
        written = Failure::FromErrno();
    if (written)
        written = WriteAll(file.Get(), text.data(), text.size());
    if (written)
        written = SyncFile(file.Get());
    if (written)
        written = file.Close();
    if (!written) {
        ::unlink(temporary.c_str());
        return Describe("cannot write", temporary, written.Error().reason);
    }
    return temporary;
}

Result<void> RenameOver(const std::string& temporary, const std::string& path)
{
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return Describe("cannot rename the new file to", path, reason);
    }
    return {};
}

Result<void> SyncDirectoryOf(const std::string& path)
{
    // A rename lives in the directory; without this sync a crash may undo it.
    const std::string directory = DirectoryOf(path);
    if (const Result<void> synced = SyncDirectory(directory); !synced)
        return Describe("cannot sync the directory", directory, synced.Error().reason);
    return {};
}

Result<void> WritePrivateFile(const std::string& path, std::string_view text)
{
    const Result<std::string> temporary = WriteFileBeside(path, text, 0600);
    if (!temporary)
        return temporary.Error();
    if (const Result<void> renamed = RenameOver(*temporary, path); !renamed)
        return renamed;
    return SyncDirectoryOf(path);
}

}  // namespace platform
