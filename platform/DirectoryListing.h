// Reading the entries of one directory ("." and ".." left out).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DirEntry {
    std::string name;
    // The entry itself, not what a symbolic link points to, is a regular file.
    bool isRegular = false;
};

// The entries in the order the kernel delivers them; nullopt when the directory cannot be read.
std::optional<std::vector<DirEntry>> ReadDirectory(const std::string& path);

// The names of the regular files, newest first: by modification time, and
// among equal times by name, descending. Nullopt when the directory cannot be read.
std::optional<std::vector<std::string>> ListFilesNewestFirst(const std::string& path);

}  // namespace platform
