// What a message's file tells without being read: its size (RFC822.SIZE, LARGER/SMALLER) and the
// time it was stored (INTERNALDATE, SINCE/BEFORE/ON).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "imap/FileIdentity.h"

namespace imap {

struct FileFacts {
    std::uint64_t size = 0;
    std::time_t modified = 0;
    FileIdentity file;  // which file told them
};

// The facts of the entry itself (a symbolic link is not followed); zeros when it is gone.
FileFacts ReadFileFacts(const std::string& path);

}  // namespace imap
