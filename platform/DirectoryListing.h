// Reading the entries of one directory ("." and ".." left out).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/Failure.h"

namespace platform {

struct DirEntry {
    std::string name;
    // The entry itself, not what a symbolic link points to, is a regular file.
    bool isRegular = false;
};

// The entries in the order the kernel delivers them; Missing when nothing bears the name (or a
// directory on its way is not there). Something else under the name, and an entry that cannot
// be looked at, fail otherwise.
Result<std::vector<DirEntry>> ReadDirectory(const std::string& path);

// What a listing needs of an entry, told its name and the inode number the directory gives.
enum class EntryNeed { Skip, Name, Status };

struct FileStatus {
    std::string name;
    bool looked = false;  // `status` is the file's; otherwise it holds only the inode number
    struct stat status {};
};

// The regular files (the entries themselves, not what a symbolic link points to) that `need`
// takes, in the order the kernel delivers them: one stat of each whose status it needs, or whose
// type the directory does not give, none of any other. Missing when there is no such directory.
Result<std::vector<FileStatus>> ListRegularFiles(
    const std::string& path, const std::function<EntryNeed(std::string_view name, std::uint64_t inode)>& need);

// The names of the regular files, newest first: by modification time, and
// among equal times by name, descending. Fails as ReadDirectory does.
Result<std::vector<std::string>> ListFilesNewestFirst(const std::string& path);

}  // namespace platform
