// One IMAP mailbox of one user: the message files it is made of, and their durable UID list.
// The files decide what is in it: a file that appears (from SMTP, from a POP3 DELE into
// `History`, copied in by hand) gets the next UID when Refresh first sees it, and the list is
// saved before that UID is given to anyone, so a UID once told is never told for another file.
// A file that is gone is dropped from the list. Names are reused (spool numbers come round
// again, a DELE into History replaces a file of the same name), so a message is its file, known
// by its identity: another file under a message's name is a new message, and the old one is gone.
// Every session of the user shares the object.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "imap/UidList.h"
#include "mail/MailStore.h"
#include "platform/Failure.h"

namespace imap {

enum class MailboxKind {
    Inbox,   // the user's messages in `Mail`, as POP3 serves them
    Trash,   // the user's messages in `History`
    Folder,  // a mailbox of its own under `Imap`, which POP3 and the pending count never read
};

struct Message {
    std::uint32_t uid = 0;
    std::uint8_t flags = 0;
    std::uint64_t keywords = 0;
    std::string name;
    std::uint64_t modseq = 0;  // when its flags last changed, for telling the other sessions
    FileIdentity file;         // unknown only until Refresh first sees it after a list without it
};

// An entry of a mailbox's change log: the message with that UID came, had its flags set or went
// when the mailbox's modseq became `modseq`.
struct Change {
    std::uint64_t modseq = 0;
    std::uint32_t uid = 0;
};

// What Mailbox::Remove went through: the first `count` of the UIDs it was given (all of them, or
// those before the one that could not be taken out, whose failure is `outcome`).
struct Removal {
    std::size_t count = 0;
    platform::Result<void> outcome;
};

// A message for Mailbox::AddCopies: the file to copy, and the flags and internal date of its copy.
struct Incoming {
    std::string source;
    std::uint8_t flags = 0;
    std::uint64_t keywords = 0;
    std::time_t date = 0;
};

// What Mailbox::MoveToTrash moved: each UID of `from` in INBOX is now the UID at the same place in
// `to` in Trash. `outcome` is the first failure; the messages after it stayed where they were.
struct TrashMove {
    std::vector<std::uint32_t> from;
    std::vector<std::uint32_t> to;
    platform::Result<void> outcome;
};

class Mailbox {
public:
    // `filesDir` holds the message files; `listPath` is its UID list. `user` is the logged-in
    // name, for the listing rule of `Mail` and `History`.
    Mailbox(mail::MailStore& store, std::string user, std::string name, MailboxKind kind, std::string filesDir,
            std::string listPath);

    // Reads the UID list and the directory; a new list, when there is none, takes its
    // UIDVALIDITY from `newValidity`.
    platform::Result<void> Open(const std::function<platform::Result<std::uint32_t>()>& newValidity);
    // Reads the directory again: new files get UIDs, which are saved first; on a failure to save
    // them they are left out until the next refresh. Files gone are dropped, and so is a message
    // whose name another file has taken, that file being a new one. A directory whose time shows
    // no change since it was last read is not read again.
    platform::Result<void> Refresh();
    // Something changed the directories: the next RefreshIfStale reads them.
    void MarkStale() { m_stale = true; }
    platform::Result<void> RefreshIfStale() { return m_stale ? Refresh() : platform::Result<void>(); }

    const std::string& Name() const { return m_name; }
    MailboxKind Kind() const { return m_kind; }
    std::uint32_t Validity() const { return m_list.validity; }
    std::uint32_t NextUid() const { return m_list.nextUid; }
    std::uint64_t Modseq() const { return m_modseq; }
    const std::vector<Message>& Messages() const { return m_messages; }
    const std::vector<std::string>& Keywords() const { return m_list.keywords; }
    struct ChangeRange {
        std::deque<Change>::const_iterator first, last;
        auto begin() const { return first; }
        auto end() const { return last; }
    };
    // The changes after the modseq `since`, oldest first (a UID may be named more than once), for
    // a session to tell what changed at the cost of the change. The log is bounded: nullopt once
    // it no longer reaches back to `since`, and the caller compares every message instead.
    std::optional<ChangeRange> ChangesSince(std::uint64_t since) const;
    // Index of the message with that UID.
    std::optional<std::size_t> Find(std::uint32_t uid) const;
    std::string PathOf(const Message& message) const { return m_filesDir + "/" + message.name; }

    // The keyword's bit, given a new one when there is room.
    std::optional<int> KeywordBit(const std::string& keyword);
    // The bits here of the keywords that `bits` stands for in `source`, new bits given where
    // there is room.
    std::uint64_t KeywordsFrom(const Mailbox& source, std::uint64_t bits);
    // Changes a message's flags in memory; SaveChanges makes them durable.
    void SetFlags(std::size_t index, std::uint8_t flags, std::uint64_t keywords);
    platform::Result<void> SaveChanges();

    // \Recent: the UIDs above the floor are the caller's, who becomes the session to see them.
    // Returns the floor before; the new floor is saved with the next change.
    std::uint32_t ClaimRecent();
    std::uint32_t RecentFloor() const { return m_list.recentFloor; }

    // Takes the messages with these UIDs (ascending) out, in one pass over the list however many
    // they are; a UID not there is passed over. From `Mail` a file is archived into `History`
    // (as POP3's DELE does) unless `toHistory` is false, elsewhere it is deleted. Stops at the
    // first that cannot be taken out. The list is saved by the caller's SaveChanges.
    Removal Remove(const std::vector<std::uint32_t>& uids, bool toHistory = true);
    // Puts copies of the files in, all of them or none: their UIDs, in the order given. Each
    // copy's data is synced as it is written; then the names are made durable by one sync of the
    // directory and the UIDs by one save of the list, so a batch costs one of each however many
    // messages it holds, and is durable when this returns. On a failure every copy is deleted.
    platform::Result<std::vector<std::uint32_t>> AddCopies(const std::vector<Incoming>& messages);
    // A new empty file for writing a message into, beside the mailbox's messages but never taken
    // for one: a spool file in `Mail`, a hidden file in a mailbox of its own. AddSpooled puts it
    // in; otherwise the caller deletes it.
    platform::Result<std::string> ReserveSpool();
    // Puts the message written (and synced) at `spoolPath`, from ReserveSpool, in as it is: its
    // bytes are not copied again. On a failure the file may be left for the caller to delete.
    platform::Result<std::uint32_t> AddSpooled(const std::string& spoolPath, std::uint8_t flags, std::uint64_t keywords,
                                               std::time_t date);
    // Moves messages of `Mail` into `History`, the Trash mailbox, at the cost of the move alone:
    // `trash` (the user's Trash) takes them in by name, without reading History again. Only for
    // an Inbox; a UID not there is passed over.
    TrashMove MoveToTrash(const std::vector<std::uint32_t>& uids, Mailbox& trash);

private:
    // Appends the pending records to the journal, or rewrites the base when the journal has
    // grown to the size of the base (so a change costs about the same, however big the list).
    platform::Result<void> Save();
    // A file just placed in the directory, for TakeIn.
    struct Arrival {
        std::string name;
        std::uint8_t flags = 0;
        std::uint64_t keywords = 0;
    };
    // Gives the spool file its message name, the `nth` of a batch, without making it durable:
    // the name. The file is left under the spool name, or deleted, on a failure.
    platform::Result<std::string> Place(const std::string& spoolPath, std::size_t nth);
    // Makes the names placed since the last call durable: one sync of the directory (of `Mail`
    // and `History` for the store's mailboxes).
    platform::Result<void> SyncPlaced();
    // The files placed under these names become messages with these flags, all in one save of
    // the list: their UIDs. A name the mailbox knows already for the same file keeps its UID
    // and takes the flags; for another file its message is gone, and the file is a new one.
    platform::Result<std::vector<std::uint32_t>> TakeIn(const std::vector<Arrival>& arrivals);
    // A change to the message with this UID, under the next modseq.
    std::uint64_t Log(std::uint32_t uid);
    // The message's file is still under its name (or its identity is not known yet to tell).
    bool HasItsFile(const Message& message) const;

    mail::MailStore& m_store;
    std::string m_user;
    std::string m_name;
    MailboxKind m_kind;
    std::string m_filesDir;
    std::string m_listPath;
    UidList m_list;  // its entries are not kept: m_messages holds them
    std::vector<Message> m_messages;
    std::unordered_map<std::string, std::uint32_t> m_byName;  // the UID of each file
    std::uint64_t m_modseq = 1;
    std::deque<Change> m_changes;      // the latest, at most kMaxChanges
    std::uint64_t m_changesSince = 0;  // the modseq before the oldest change kept
    bool m_stale = true;
    // The directory when it was last read, and whether that time was old enough then that any
    // later change must bear another (a change within the same tick of the clock would not).
    struct stat m_read {};
    bool m_readSettled = false;
    std::uint32_t m_spools = 0;  // spool files reserved, which tells their names apart
    std::string m_pending;   // journal records of the changes not yet saved
    bool m_compact = false;  // the next save rewrites the base: a new list
};

}  // namespace imap
