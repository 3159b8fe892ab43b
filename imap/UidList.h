// The durable record of one mailbox: which file bears which UID, the flags and keywords of each,
// UIDVALIDITY, the next UID to give and the highest UID a session has already taken as \Recent.
// A file is known by its name and its identity (FileIdentity), so that another file put under
// the same name later is not taken for the message the UID names.
//
// On disk it is a compacted base and a journal beside it, so that a change costs a record of it,
// not a rewrite of the whole list. The base (`path`) is rewritten only now and then, through
// platform::WritePrivateFile: a temporary file beside it is synced and renamed over it, and the
// directory synced, so a crash leaves the old base or the new one. Its lines:
//     IMAPUIDS 3 <uidvalidity> <next uid> <recent floor> <generation>
//     K <keyword>                        one per keyword, in the order of their bits
//     <uid> <flag bits> <keyword bits> <device> <inode> <size> <mtime ns> <file name>
// with the bits in hex (flags: 1 \Seen, 2 \Answered, 4 \Flagged, 8 \Deleted, 10 \Draft) and the
// other numbers in decimal, the messages in ascending UID order. A file name holds no line end;
// everything after the seventh space is the name. An identity of zeros is one not known yet. A
// base of version 2 (written before files had identities) has entries without the four
// identity numbers, and is read as a list whose identities are all unknown.
//
// The journal (`path` + ".log") holds the changes since that base:
//     IMAPLOG <generation>
//     <check> <record>
// where <check> is the FNV-1a hash of the record in eight hex digits, and a record is one of
//     M <uid> <flag bits> <keyword bits> <file name>     the message with that UID is now this,
//                                                        its file the one it was (unknown for a
//                                                        UID new to the list)
//     I <uid> <device> <inode> <size> <mtime ns>         the message with that UID is that file
//     D <uid>                                            the message with that UID is gone
//     K <bit> <keyword>                                  a keyword got that bit
//     N <next uid>
//     R <recent floor>
// Each record states a result, not a step, so replaying one twice changes nothing. A journal of
// another generation than its base's is left over from before the base was rewritten: it is
// ignored. A record cut short or failing its check ends the journal (a crash during an append):
// it and whatever follows are ignored, and the list is compacted when next saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/FileIdentity.h"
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
    FileIdentity file;
};

struct UidList {
    std::uint32_t validity = 0;
    std::uint32_t nextUid = 1;
    std::uint32_t recentFloor = 0;  // messages above it are \Recent for the next session to see them
    std::uint64_t generation = 0;   // of the base, which its journal must share
    std::vector<std::string> keywords;
    std::vector<UidEntry> entries;  // ascending UIDs

    // What Load found on disk, for deciding where the next change goes.
    std::uint64_t baseBytes = 0;
    std::uint64_t journalBytes = 0;  // of the journal's good records, header included; 0 for none
    bool journalTorn = false;        // the journal ended in a record cut short or damaged

    // The base with its journal replayed. Missing when there is no base; Other for a base that
    // is not such a list.
    static platform::Result<UidList> Load(const std::string& path);
    // Compacts: writes the whole list as the base of the next generation. Its old journal no
    // longer counts; the next Append starts a new one.
    platform::Result<void> Save(const std::string& path);
    // Writes `records` (made by the functions below) after the journal's good records, synced;
    // a journal of this generation is started when there is none.
    platform::Result<void> Append(const std::string& path, std::string_view records);

    static std::string JournalPath(const std::string& path) { return path + ".log"; }
};

// Journal records, each a whole line.
std::string MessageRecord(const UidEntry& entry);
std::string FileRecord(std::uint32_t uid, const FileIdentity& file);
std::string GoneRecord(std::uint32_t uid);
std::string KeywordRecord(std::size_t bit, std::string_view keyword);
std::string NextUidRecord(std::uint32_t nextUid);
std::string RecentFloorRecord(std::uint32_t floor);

}  // namespace imap
