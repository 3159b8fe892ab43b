// Reading and atomically replacing small files that only their owner may see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/Failure.h"

namespace platform {

// What tells one version of a file from the next without reading it. The change time is part
// of it because it moves on every write and every chmod, even when mtime is put back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;

    static FileIdentity Of(const struct stat& info);
    bool operator==(const FileIdentity& other) const;
};

// The identity of the file at `path`; Missing when nothing is there.
Result<FileIdentity> IdentifyFile(const std::string& path);

struct FileContents {
    std::string text;
    FileIdentity identity;  // of the file that was read
};

// Reads a regular file of at most `maxSize` bytes; Missing when nothing is there. Anything else
// at the path (a directory, a FIFO that would block, a file grown too big) fails, never a
// partial read taken as whole.
Result<FileContents> ReadSmallFile(const std::string& path, std::size_t maxSize);

// Replaces the file at `path` with `text`, mode 0600, so that a reader or a crash sees either
// the old contents or the new, never a mix: a temporary file beside it is written, synced and
// renamed over it, then the directory is synced. Creates the missing directories with mode
// 0700. A failure says what could not be done to which file, and leaves no temporary file behind.
Result<void> WritePrivateFile(const std::string& path, std::string_view text);

// The steps of such a replacement, for files that are replaced together: writes `text` into a
// new file beside `path` (its name and a unique suffix) with `mode`, synced, and returns that
// file's name; nothing is left behind when it fails. Creates the missing directories (0700).
Result<std::string> WriteFileBeside(const std::string& path, std::string_view text, mode_t mode);
// Renames the file WriteFileBeside made over `path`; removes it when that fails.
Result<void> RenameOver(const std::string& temporary, const std::string& path);
// Makes the renames into `path`'s directory durable.
Result<void> SyncDirectoryOf(const std::string& path);

}  // namespace platform
