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

// Calls `visit(dir, entry)` for every entry; a failure when the directory cannot be opened or read.
template <typename Visit>
Result<void> ForEachEntry(const std::string& path, Visit visit)
{
    DirHandle dir(::opendir(path.c_str()));
    if (!dir)
        return Failure::FromErrno();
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
        visit(dir.get(), *entry);
    }
}

}  // namespace

Result<std::vector<DirEntry>> ReadDirectory(const std::string& path)
{
    std::vector<DirEntry> entries;
    const Result<void> read = ForEachEntry(path, [&](DIR* dir, const dirent& entry) {
        bool isRegular = entry.d_type == DT_REG;
        if (entry.d_type == DT_UNKNOWN) {  // some file systems leave the type to a stat
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return;  // removed since readdir saw it
            isRegular = S_ISREG(info.st_mode);
        }
        entries.push_back({entry.d_name, isRegular});
    });
    if (!read)
        return read.Error();
    return entries;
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
            return;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;  // removed since readdir saw it
        if (S_ISREG(info.st_mode))
            files.push_back({entry.d_name, info.st_mtim});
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
