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

// Calls `visit(dir, entry)` for every entry; false when the directory cannot be opened or read.
template <typename Visit>
bool ForEachEntry(const std::string& path, Visit visit)
{
    DirHandle dir(::opendir(path.c_str()));
    if (!dir)
        return false;
    for (;;) {
        errno = 0;  // readdir tells the end from an error only through errno
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno == 0;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        visit(dir.get(), *entry);
    }
}

}  // namespace

std::optional<std::vector<DirEntry>> ReadDirectory(const std::string& path)
{
    std::vector<DirEntry> entries;
    const bool read = ForEachEntry(path, [&](DIR* dir, const dirent& entry) {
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
        return std::nullopt;
    return entries;
}

std::optional<std::vector<std::string>> ListFilesNewestFirst(const std::string& path)
{
    struct TimedName {
        std::string name;
        timespec modified;
    };
    std::vector<TimedName> files;
    const bool read = ForEachEntry(path, [&](DIR* dir, const dirent& entry) {
        if (entry.d_type != DT_REG && entry.d_type != DT_UNKNOWN)
            return;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;  // removed since readdir saw it
        if (S_ISREG(info.st_mode))
            files.push_back({entry.d_name, info.st_mtim});
    });
    if (!read)
        return std::nullopt;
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
