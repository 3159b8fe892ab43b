#include "platform/DirectoryListing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <tuple>

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Calls `visit(dir, entry)` for every entry; a failure when the directory cannot be opened or
// read, or when a visit fails.
template <typename Visit>
Result<void> ForEachEntry(const std::string& path, Visit visit)
{
    DirHandle dir(::opendir(path.c_str()));
    if (!dir) {
        Failure failure = Failure::FromErrno();
        // Something under the name that is no directory (a file, a dangling link) is there all
        // the same: Missing would pass it off as nothing at all.
        struct stat info {};
        if (failure.Is(Failure::Kind::Missing) && ::lstat(path.c_str(), &info) == 0)
            failure.kind = Failure::Kind::Other;
        return failure;
    }
    for (;;) {
        errno = 0;  // readdir tells the end from an error only through errno
        const dirent* entry = ::readdir(dir.get());
        if (!entry && errno != 0)
            return Failure::FromErrno();
        if (!entry)
            return {};
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (Result<void> visited = visit(dir.get(), *entry); !visited)
            return visited;
    }
}

// The entry itself, not what a link points to. An entry that cannot be looked at (a directory
// that may be listed but not searched) fails: passing it over would hide it.
Result<void> LookAt(DIR* dir, const dirent& entry, struct stat& info)
{
    if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::FromErrno();
    return {};
}

}  // namespace

Result<std::vector<DirEntry>> ReadDirectory(const std::string& path)
{
    std::vector<DirEntry> entries;
    const Result<void> read = ForEachEntry(path, [&](DIR* dir, const dirent& entry) {
        bool isRegular = entry.d_type == DT_REG;
        if (entry.d_type == DT_UNKNOWN) {  // some file systems leave the type to a stat
            struct stat info {};
            if (const Result<void> looked = LookAt(dir, entry, info); !looked)
                return looked.FailedAs(Failure::Kind::Missing) ? Result<void>() : looked;  // gone since readdir saw it
            isRegular = S_ISREG(info.st_mode);
        }
        entries.push_back({entry.d_name, isRegular});
        return Result<void>();
    });
    if (!read)
        return read.Error();
    return entries;
}

Result<std::vector<FileStatus>> ListRegularFiles(
    const std::string& path, const std::function<EntryNeed(std::string_view name, std::uint64_t inode)>& need)
{
    std::vector<FileStatus> files;
    const Result<void> read = ForEachEntry(path, [&](DIR* dir, const dirent& entry) {
        if (entry.d_type != DT_REG && entry.d_type != DT_UNKNOWN)
            return Result<void>();
        const EntryNeed wanted = need(entry.d_name, entry.d_ino);
        if (wanted == EntryNeed::Skip)
            return Result<void>();
        if (wanted == EntryNeed::Name && entry.d_type == DT_REG) {
            FileStatus file{entry.d_name, false, {}};
            file.status.st_ino = entry.d_ino;
            files.push_back(std::move(file));
            return Result<void>();
        }
        struct stat info {};
        if (const Result<void> looked = LookAt(dir, entry, info); !looked) {
            if (looked.FailedAs(Failure::Kind::Missing))
                return Result<void>();  // gone since readdir saw it
            return Result<void>(Failure{std::string(entry.d_name) + ": " + looked.Error().reason, looked.Error().kind});
        }
        if (S_ISREG(info.st_mode))
            files.push_back({entry.d_name, true, info});
        return Result<void>();
    });
    if (!read)
        return read.Error();
    return files;
}

Result<std::vector<std::string>> ListFilesNewestFirst(const std::string& path)
{
    struct TimedName {
        std::string name;
        timespec modified;
    };
    std::vector<TimedName> files;
    const Result<void> read = ForEachEntry(path, [&](DIR* dir, const dirent& entry) {
        if (entry.d_type != DT_REG && entry.d_type != DT_UNKNOWN)
            return Result<void>();
        struct stat info {};
        if (const Result<void> looked = LookAt(dir, entry, info); !looked)
            return looked.FailedAs(Failure::Kind::Missing) ? Result<void>() : looked;  // gone since readdir saw it
        if (S_ISREG(info.st_mode))
            files.push_back({entry.d_name, info.st_mtim});
        return Result<void>();
    });
    if (!read)
        return read.Error();
    std::sort(files.begin(), files.end(), [](const TimedName& a, const TimedName& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.name) >
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.name);
    });
    std::vector<std::string> names;
    names.reserve(files.size());
    for (TimedName& file : files)
        names.push_back(std::move(file.name));
    return names;
}

}  // namespace platform
