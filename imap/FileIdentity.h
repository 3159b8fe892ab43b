// What tells one file from another that later takes its name: device and inode, with the size
// and the modification time, since a file system may give a freed inode to the next file at once.
#pragma once

#include <compare>
#include <cstdint>
#include <sys/stat.h>

namespace imap {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;

    static FileIdentity Of(const struct stat& status);
    // No file has inode 0: the identity of a file not yet looked at.
    bool Known() const { return inode != 0; }
    // The same file, whatever has been written to it since.
    bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    auto operator<=>(const FileIdentity&) const = default;
};

}  // namespace imap
