/*
 * One lstat supplies size, time and identity together, so all three describe the same entry.
 */
#include "imap/MessageFile.h"

#include <sys/stat.h>

namespace imap {

FileFacts ReadFileFacts(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return {static_cast<std::uint64_t>(info.st_size), info.st_mtime, FileIdentity::Of(info)};
}

}  // namespace imap
