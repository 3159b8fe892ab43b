/*
 * Reads and writes a mailbox's UID list as a text base and a journal of checked records. Load
 * takes the base strictly, where any bad line is an error, then merges the journal over it, where
 * a bad record only ends the replay. The record functions make the lines that Append writes and
 * Replay reads back, so the two sides must change together. Save writes a base of the next
 * generation, which retires the old journal. Append touches the file and journalBytes alone; the
 * entries in memory are the caller's to keep in step.
 */
#include "imap/UidList.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <optional>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/UniqueFd.h"

namespace imap {

namespace {

constexpr std::string_view kMagic = "IMAPUIDS 3 ";
// Must be as long as kMagic, since Load strips kMagic.size() from a header of either version.
constexpr std::string_view kMagicWithoutFiles = "IMAPUIDS 2 ";
constexpr std::string_view kJournalMagic = "IMAPLOG ";
// Far above any list of 60,000 messages with long names; a bigger file is not ours.
constexpr std::size_t kMaxListFile = 256u << 20;

// The next space-separated field of `rest`, as a number in `base`.
template <class T>
bool TakeNumber(std::string_view& rest, T& value, int base = 10)
{
    // from_chars takes no leading space or plus sign and reports a number too large for T, so both
    // are refused.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (ec != std::errc() || end == rest.data())
        return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.empty()) {
        // "12 34" gives 12 and leaves "34"; "12x" fails. Just one space is removed, so a file name
        // that itself begins with a space is kept whole.
        if (rest.front() != ' ')
            return false;
        rest.remove_prefix(1);
    }
    return true;
}

// "<device> <inode> <size> <mtime ns>", leaving what follows.
bool TakeFile(std::string_view& rest, FileIdentity& file)
{
    return TakeNumber(rest, file.device) && TakeNumber(rest, file.inode) && TakeNumber(rest, file.size) &&
           TakeNumber(rest, file.modifiedNs);
}

void AppendFile(std::string& text, const FileIdentity& file)
{
    text += std::to_string(file.device) + ' ' + std::to_string(file.inode) + ' ' + std::to_string(file.size) + ' ' +
            std::to_string(file.modifiedNs);
}

// "<uid> <flag bits> <keyword bits> [<file identity>] <name>": with the identity in the base,
// without it in M records and in a base of version 2.
bool TakeEntry(std::string_view line, UidEntry& entry, bool withFile)
{
    unsigned flags = 0;
    // The numbers are taken from the front in turn, and what is left is the name, spaces included.
    // An empty name and UID 0 are refused.
    if (!TakeNumber(line, entry.uid) || !TakeNumber(line, flags, 16) || !TakeNumber(line, entry.keywords, 16) ||
        (withFile && !TakeFile(line, entry.file)) || line.empty() || entry.uid == 0)
        return false;
    // Keeps the five known flags and drops other bits: 3f is read as 1f.
    entry.flags = static_cast<std::uint8_t>(flags & 0x1F);
    entry.name = std::string(line);
    return true;
}

void AppendEntry(std::string& text, const UidEntry& entry, bool withFile)
{
    // Room enough for 64 bits in hex, which take at most 16 digits.
    char number[24];
    text += std::to_string(entry.uid);
    text += ' ';
    text.append(number, std::to_chars(number, number + sizeof number, unsigned(entry.flags), 16).ptr);
    text += ' ';
    text.append(number, std::to_chars(number, number + sizeof number, entry.keywords, 16).ptr);
    text += ' ';
    if (withFile) {
        AppendFile(text, entry.file);
        text += ' ';
    }
    text += entry.name;
}

std::uint32_t Check(std::string_view record)
{
    std::uint32_t hash = 2166136261u;
    // The cast keeps bytes from 0x80 up from being sign-extended, which would change the hash. The
    // product wraps at 32 bits by design of the hash.
    for (const char c : record)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

std::string Record(std::string record)
{
    char check[9];
    const auto end = std::to_chars(check, check + 8, Check(record), 16).ptr;
    // to_chars writes no leading zeros, so they are added: abc becomes 00000abc. ReplayJournal
    // counts on the space at index 8. The hash covers the record without its line end.
    return std::string(static_cast<std::size_t>(8 - (end - check)), '0') + std::string(check, end) + " " + record +
           "\n";
}

platform::Failure Damaged(const std::string& path)
{
    return platform::Failure{path + " is not a UID list"};
}

// The journal's changes to the entries, by UID: an entry (its file unknown) or its end, and
// the file of each UID an I record named.
struct EntryChanges {
    // An empty optional marks a UID as gone, which differs from a UID absent from the map, whose
    // entry stays as the base has it.
    std::map<std::uint32_t, std::optional<UidEntry>> entries;
    std::map<std::uint32_t, FileIdentity> files;
};

// Applies one record; false for one that cannot be a record of this list.
bool Replay(std::string_view record, UidList& list, EntryChanges& changes)
{
    if (record.size() < 2 || record[1] != ' ')
        return false;
    const char kind = record[0];
    record.remove_prefix(2);
    switch (kind) {
    case 'M': {
        UidEntry entry;
        if (!TakeEntry(record, entry, false))
            return false;
        // A later record for the same UID replaces an earlier one, so the last state in the
        // journal wins.
        changes.entries[entry.uid] = std::move(entry);
        return true;
    }
    case 'I': {
        std::uint32_t uid = 0;
        FileIdentity file;
        // Anything after the last number means this is no such record.
        if (!TakeNumber(record, uid) || !TakeFile(record, file) || !record.empty())
            return false;
        changes.files[uid] = file;
        return true;
    }
    case 'D': {
        std::uint32_t uid = 0;
        if (!TakeNumber(record, uid) || !record.empty())
            return false;
        changes.entries[uid] = std::nullopt;
        return true;
    }
    case 'K': {
        std::size_t bit = 0;
        // A keyword may take a known bit or the next free one, so the bits have no gaps: with
        // three keywords, bit 1 renames, bit 3 adds and bit 4 is refused.
        if (!TakeNumber(record, bit) || record.empty() || bit > list.keywords.size() || bit >= kMaxKeywords)
            return false;
        if (bit == list.keywords.size())
            list.keywords.emplace_back(record);
        else
            list.keywords[bit] = std::string(record);
        return true;
    }
    case 'N': {
        std::uint32_t next = 0;
        if (!TakeNumber(record, next) || !record.empty())
            return false;
        list.nextUid = std::max(list.nextUid, next);  // never back to a UID given
        return true;
    }
    case 'R':
        return TakeNumber(record, list.recentFloor) && record.empty();
    default:
        return false;
    }
}

// Replays the journal of `list`'s generation, if there is one.
platform::Result<void> ReplayJournal(const std::string& path, UidList& list)
{
    platform::Result<platform::FileContents> read = platform::ReadSmallFile(path, kMaxListFile);
    // No journal is the normal state after a Save. journalBytes stays 0, which tells Append to
    // start one.
    if (!read)
        return read.FailedAs(platform::Failure::Kind::Missing) ? platform::Result<void>() : read.Error();
    std::string_view text = read->text;
    // The line end belongs to the comparison; without it generation 1 would accept the journal of
    // generation 12.
    const std::string header = std::string(kJournalMagic) + std::to_string(list.generation) + "\n";
    if (!text.starts_with(header))
        return {};  // left over from an older base, or its header never got written whole
    std::size_t good = header.size();
    EntryChanges changes;
    for (std::string_view rest = text.substr(good); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        std::uint32_t check = 0;
        // The order matters: the length is checked before fixed positions are read, and Replay
        // comes last, so that a record changes nothing until its check has matched. Ten bytes are
        // the eight digits, the space and at least one byte of record.
        if (end == std::string_view::npos || line.size() < 10 || line[8] != ' ' ||
            std::from_chars(line.data(), line.data() + 8, check, 16).ptr != line.data() + 8 ||
            check != Check(line.substr(9)) || !Replay(line.substr(9), list, changes)) {
            list.journalTorn = true;
            break;
        }
        good += end + 1;
        rest.remove_prefix(end + 1);
    }
    // Counts the header and the good records, not a torn tail, so the next Append writes over that
    // tail.
    list.journalBytes = good;
    // One merge of the changes into the ascending entries.
    std::vector<UidEntry> merged;
    merged.reserve(list.entries.size() + changes.entries.size());
    auto change = changes.entries.begin();
    for (UidEntry& entry : list.entries) {
        // Both sides ascend by UID, so one pass is enough. Entries 1, 3, 5 with changes 2 new, 3
        // gone, 5 changed and 6 new give 1, 2, 5, 6; the 6 comes from the loop after this one.
        for (; change != changes.entries.end() && change->first < entry.uid; ++change)
            if (change->second)
                merged.push_back(std::move(*change->second));
        if (change != changes.entries.end() && change->first == entry.uid) {
            if (change->second) {
                merged.push_back(std::move(*change->second));
                merged.back().file = entry.file;  // an M record changes what it states, not the file
            }
            ++change;
        } else {
            merged.push_back(std::move(entry));
        }
    }
    for (; change != changes.entries.end(); ++change)
        if (change->second)
            merged.push_back(std::move(*change->second));
    // Then the files, in the same ascending order; one of a UID gone is passed over.
    auto file = changes.files.begin();
    for (UidEntry& entry : merged) {
        while (file != changes.files.end() && file->first < entry.uid)
            ++file;
        if (file != changes.files.end() && file->first == entry.uid)
            entry.file = file->second;
    }
    list.entries = std::move(merged);
    // An M record may name a UID without an N record to match: an entry 7 with nextUid 5 raises it
    // to 8.
    if (!list.entries.empty() && list.entries.back().uid >= list.nextUid)
        list.nextUid = list.entries.back().uid + 1;  // never below a UID given
    return {};
}

}  // namespace

platform::Result<UidList> UidList::Load(const std::string& path)
{
    platform::Result<platform::FileContents> read = platform::ReadSmallFile(path, kMaxListFile);
    if (!read)
        return read.Error();
    std::string_view text = read->text;
    UidList list;
    list.baseBytes = text.size();
    bool header = true;
    bool withFiles = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return Damaged(path);  // cut short: the rename makes this impossible for our own writes
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (header) {
            // The version read here decides for the whole base whether its entries carry an
            // identity.
            withFiles = line.starts_with(kMagic);
            if (!withFiles && !line.starts_with(kMagicWithoutFiles))
                return Damaged(path);
            line.remove_prefix(kMagic.size());
            // All four numbers must be there and nothing after them. The recent floor may be 0,
            // UIDVALIDITY and the next UID may not.
            if (!TakeNumber(line, list.validity) || !TakeNumber(line, list.nextUid) ||
                !TakeNumber(line, list.recentFloor) || !TakeNumber(line, list.generation) || !line.empty() ||
                list.validity == 0 || list.nextUid == 0)
                return Damaged(path);
            header = false;
        } else if (line.starts_with("K ")) {
            if (list.keywords.size() >= kMaxKeywords)
                return Damaged(path);
            list.keywords.emplace_back(line.substr(2));
        } else {
            UidEntry entry;
            // UIDs must rise strictly and stay below nextUid, so duplicates are refused too; the
            // merge in ReplayJournal depends on this order.
            if (!TakeEntry(line, entry, withFiles) || entry.uid >= list.nextUid ||
                (!list.entries.empty() && entry.uid <= list.entries.back().uid))
                return Damaged(path);
            list.entries.push_back(std::move(entry));
        }
    }
    // An empty file gets here without a header and is refused, not taken for an empty list.
    if (header)
        return Damaged(path);
    // Comes after the whole base, since it needs the generation, the keywords and the entries.
    if (platform::Result<void> replayed = ReplayJournal(JournalPath(path), list); !replayed)
        return replayed.Error();
    return list;
}

platform::Result<void> UidList::Save(const std::string& path)
{
    std::string text;
    text.reserve(64 + entries.size() * 80);
    text += kMagic;
    // The file gets the next generation, but the member is raised only after the write has
    // succeeded. After a failure the list still goes with its old journal.
    text += std::to_string(validity) + " " + std::to_string(nextUid) + " " + std::to_string(recentFloor) + " " +
            std::to_string(generation + 1) + "\n";
    for (const std::string& keyword : keywords)
        text += "K " + keyword + "\n";
    for (const UidEntry& entry : entries) {
        AppendEntry(text, entry, true);
        text += '\n';
    }
    if (platform::Result<void> written = platform::WritePrivateFile(path, text); !written)
        return written;
    ++generation;
    baseBytes = text.size();
    // The old journal may still be on disk; at 0, the next Append writes a new header over it from
    // the start and cuts off the rest.
    journalBytes = 0;
    journalTorn = false;
    return {};
}

platform::Result<void> UidList::Append(const std::string& path, std::string_view records)
{
    const std::string journal = JournalPath(path);
    const bool fresh = journalBytes == 0;
    std::string text = fresh ? std::string(kJournalMagic) + std::to_string(generation) + "\n" : std::string();
    text += records;
    // Opened without O_TRUNC, as the good records must stay. O_NOFOLLOW refuses a symbolic link in
    // the journal's place.
    platform::UniqueFd file(::open(journal.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    auto fail = [&](const std::string& reason) {
        return platform::Failure{"cannot write " + journal + ": " + reason};
    };
    if (!file)
        return fail(platform::Failure::FromErrno().reason);
    // Written over whatever a failed append left after the good records, and cut to its end, so
    // that nothing of that append can be replayed later.
    if (::lseek(file.Get(), static_cast<off_t>(journalBytes), SEEK_SET) < 0)
        return fail(platform::Failure::FromErrno().reason);
    platform::Result<void> written = platform::WriteAll(file.Get(), text.data(), text.size());
    // With 200 good bytes and 50 new ones the file is cut to 250.
    if (written && ::ftruncate(file.Get(), static_cast<off_t>(journalBytes + text.size())) != 0)
        written = platform::Failure::FromErrno();
    if (written)
        written = platform::SyncFile(file.Get());
    // A close can still report a failed write, so its result counts as well.
    if (written)
        written = file.Close();
    // A new file's name lives in the directory, which must be synced too or a crash could lose the
    // journal. Later appends leave the name alone.
    if (written && fresh)
        written = platform::SyncDirectoryOf(path);
    if (!written)
        return fail(written.Error().reason);
    // Moved on only when every step has succeeded; after a failure the next Append starts at the
    // same place again.
    journalBytes += text.size();
    return {};
}

std::string MessageRecord(const UidEntry& entry)
{
    std::string record = "M ";
    // Leaves the identity out, so a UID new to the list needs a FileRecord as well for its file to
    // be known after a Load.
    AppendEntry(record, entry, false);
    return Record(std::move(record));
}

std::string FileRecord(std::uint32_t uid, const FileIdentity& file)
{
    std::string record = "I " + std::to_string(uid) + ' ';
    AppendFile(record, file);
    return Record(std::move(record));
}

std::string GoneRecord(std::uint32_t uid)
{
    return Record("D " + std::to_string(uid));
}

std::string KeywordRecord(std::size_t bit, std::string_view keyword)
{
    // The keyword goes last because Replay takes all that follows the bit as its text.
    return Record("K " + std::to_string(bit) + " " + std::string(keyword));
}

std::string NextUidRecord(std::uint32_t nextUid)
{
    return Record("N " + std::to_string(nextUid));
}

std::string RecentFloorRecord(std::uint32_t floor)
{
    return Record("R " + std::to_string(floor));
}

}  // namespace imap
