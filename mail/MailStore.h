// The mail store: the directory `Mail` of waiting messages and spool files, and `History` of
// archived messages. A message is a file named "SMP<hex number>.<recipient>"; the directory
// listing is the store. Paths are relative to the working directory ("Mail/SMP1F3A.sales").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/PendingFiles.h"
#include "mail/SpoolFile.h"
#include "mail/SpoolNumbers.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

namespace mail {

constexpr const char* kMailDir = "Mail";
constexpr const char* kHistoryDir = "History";

class MailStore {
public:
    // Creates a new empty spool file such as "Mail/SMP1F3A.TMP" and leaves it open in `file`,
    // under a number whose message names for these recipients are free as far as the store
    // knows, and gives its path; fails when none can be made (for instance `Mail` is missing)
    // and when `Mail` or `History` is there but cannot be read: a stem may be taken there.
    platform::Result<std::string> CreateSpoolFile(SpoolFile& file, const std::vector<std::string>& recipients = {});

    // The spool path without its last three characters, followed by the recipient, with trailing
    // dots and spaces dropped: "Mail/SMP1F3A.TMP" and "sales." give "Mail/SMP1F3A.sales".
    static std::string MessageNameFor(const std::string& spoolPath, std::string_view recipient);

    // Gives the closed spool file one message name per recipient (recipients that differ only in
    // letter case are one), never replacing a file, and syncs `Mail`. All or nothing: on failure
    // no message name was made (the reason also names what could not be undone, if anything).
    // A name found taken gets one more try under a new number; when that finds a name taken too,
    // the spool file is removed (it could never be saved as it is).
    // On any other failure the spool file is left under its spool name. An empty list stands
    // for the empty recipient.
    platform::Result<void> SaveMessage(const std::string& spoolPath, const std::vector<std::string>& recipients);
    // The same for a message that is one of several saved together: `Mail` is not synced, so the
    // names may not survive a crash until SyncChanges has succeeded, which syncs it once for all.
    platform::Result<void> SaveMessageUnsynced(const std::string& spoolPath, const std::vector<std::string>& recipients);

    // The names in `Mail` for the user, oldest first (POP3 message 1 first): every file for
    // "PostMaster" in any letter case, the names without a dot for the empty user, otherwise
    // the names ending in "." and the user, letter case ignored. Only regular files appear, and
    // never a spool file (a message being received, or cut off by a crash or a signal); a
    // missing `Mail` gives an empty list. Fails when `Mail` is there but cannot be read (no
    // permission, an I/O error, a file in its place): there may be messages.
    platform::Result<std::vector<std::string>> ListMessages(std::string_view user) const;

    // True for the name of a spool file as CreateSpoolFile makes it ("SMP1F3A.TMP"): never a
    // message, whichever user's name it ends in.
    static bool IsSpoolFileName(std::string_view name);
    // The listing rule above for one name, spool files aside: true when the file `name` is the
    // user's message.
    static bool IsMessageFor(std::string_view name, std::string_view user);

    // Where the message a listing named is, from the working directory.
    static std::string MessagePath(std::string_view name);

    enum class Archived { Moved, Deleted };
    // Moves "Mail/<name>" into `History`, replacing an archived file of that name (copying it
    // when `History` is on another file system); when the move fails, deletes it. Fails when
    // neither worked (the file is held, is gone, or is no regular file), and when the copy to
    // another file system failed: the message then stays in `Mail`.
    // The directories are not synced here (a crash before the sync can only bring a message back,
    // never lose one); SyncArchived does that once for a whole session's deletions.
    platform::Result<Archived> Archive(std::string_view name);
    // A failed sync is reported on stderr: the deletions stand either way.
    void SyncArchived();
    // Syncs `History` and then `Mail` where an archive or an unsynced save changed them since:
    // the first failure, for a caller that must not report the changes done before they are.
    platform::Result<void> SyncChanges();

    // The number of messages in `Mail` (its regular files but the spool files); Missing when
    // there is no `Mail`, another failure when it is there but cannot be read.
    platform::Result<int> PendingCount();
    // Makes `Mail` and `History` where they are missing; what cannot be made is tried again at
    // the next call.
    void CreateDirectories();

    platform::Result<void> DeleteSpoolFile(const std::string& spoolPath);

    // The size in bytes of a message in `Mail`; Missing when no message bears the name (gone,
    // or something else than a regular file under it), another failure when that cannot be told.
    platform::Result<std::uint64_t> MessageSize(std::string_view name) const;

    // Forgets every cached view of the directories, for when they were changed behind its back.
    void Reset();

    // Called from the loop after messages came or went in `Mail`, whoever made the change (the
    // store itself, or someone by hand), once PendingCount knows of it: the one route by which
    // the views others keep of `Mail` and `History` (the tray's count, IMAP's mailboxes) follow.
    // Every change the store makes to `History` moves a message out of `Mail`.
    void SetMailDirNotice(std::function<void()> notice) { m_pendingFiles.SetChangeNotice(std::move(notice)); }

private:
    platform::Result<void> CreateInMail(const std::string& path, SpoolFile& file);
    // Fails as Exists when one of the names was found taken.
    platform::Result<void> Save(const std::string& spoolPath, const std::vector<std::string>& recipients, bool sync);
    platform::Result<void> SaveUnder(const std::string& spoolPath, const std::vector<std::string>& paths, bool sync);
    // Fails as Exists when every number leads to a taken name, otherwise when the store cannot be read.
    platform::Result<std::uint16_t> NumberWithFreeNames(const std::vector<std::string>& recipients);
    // Keep the spool numbers' view of `Mail` in step with the names the store makes and removes.
    void NoteInMail(std::string_view name);
    void NoteLeftMail(std::string_view name);
    platform::Result<void> SyncMail();
    void Changed();

    // `Mail` stays open for the syncs after each save, instead of an open and a close each time.
    platform::UniqueFd m_mailDir;
    SpoolNumbers m_spoolNumbers;
    PendingFiles m_pendingFiles;
    bool m_bMailUnsynced = false;
    bool m_bHistoryUnsynced = false;
};

}  // namespace mail
