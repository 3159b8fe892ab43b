// The durable record of one mailbox: which file bears which UID, the flags and keywords of each,
// UIDVALIDITY, the next UID to give and the highest UID a session has already taken as \Recent.
//
// On disk it is one private text file (see Mailboxes.h for where), rewritten whole when it
// changes through platform::WritePrivateFile: a temporary file beside it is synced and renamed
// over it, and the directory synced, so a crash leaves the old list or the new one. Its lines:
//     IMAPUIDS 1 <uidvalidity> <next uid> <recent floor>
//     K <keyword>                        one per keyword, in the order of their bits
//     <uid> <flag bits> <keyword bits> <file name>
// with the numbers in decimal and the bits in hex (flags: 1 \Seen, 2 \Answered, 4 \Flagged,
// 8 \Deleted, 10 \Draft), the messages in ascending UID order. A file name holds no line end;
// everything after the third space is the name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

namespace imap {

enum Flag : std::uint8_t {
    kSeen = 1,
    kAnswered = 2,
    kFlagged = 4,
    kDeleted = 8,
    kDraft = 16,
};

// Keywords a mailbox can tell apart: one bit each.
constexpr std::size_t kMaxKeywords = 64;

struct UidEntry {
    std::uint32_t uid = 0;
    std::uint8_t flags = 0;
    std::uint64_t keywords = 0;
    std::string name;
};

struct UidList {
    std::uint32_t validity = 0;
    std::uint32_t nextUid = 1;
    std::uint32_t recentFloor = 0;  // messages above it are \Recent for the next session to see them
    std::vector<std::string> keywords;
    std::vector<UidEntry> entries;  // ascending UIDs

    // Missing when there is no such file; Other for a file that is not such a list.
    static platform::Result<UidList> Load(const std::string& path);
    platform::Result<void> Save(const std::string& path) const;
};

}  // namespace imap
