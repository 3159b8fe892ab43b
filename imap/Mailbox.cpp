#include "imap/Mailbox.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "mail/SpoolFile.h"
#include "mail/StoreFailure.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"

namespace imap {

namespace {

platform::Failure Because(std::string reason)
{
    return platform::Failure{std::move(reason)};
}

// The identity of the file at `path`; unknown when there is none.
FileIdentity IdentityOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return FileIdentity::Of(info);
}

// Longer than a tick of the file system's clock (two seconds on the coarsest).
constexpr std::time_t kSettledSeconds = 2;

bool SameDirectory(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void SetModifiedTime(const std::string& path, std::time_t date)
{
    // The internal date is the file's time: a failure to set it leaves the time of the copy,
    // which is still a valid internal date.
    const timespec times[2] = {{0, UTIME_OMIT}, {date, 0}};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

Mailbox::Mailbox(mail::MailStore& store, std::string user, std::string name, MailboxKind kind, std::string filesDir,
                 std::string listPath)
    : m_store(store), m_user(std::move(user)), m_name(std::move(name)), m_kind(kind), m_filesDir(std::move(filesDir)),
      m_listPath(std::move(listPath))
{
}

platform::Result<void> Mailbox::Open(const std::function<platform::Result<std::uint32_t>()>& newValidity)
{
    platform::Result<UidList> loaded = UidList::Load(m_listPath);
    if (loaded) {
        m_list = *std::move(loaded);
    } else {
        // No list, or one that cannot be read as one: the UIDs start again under a new
        // UIDVALIDITY, which tells every client to forget the old ones.
        platform::Result<std::uint32_t> validity = newValidity();
        if (!validity)
            return validity.Error();
        m_list = UidList{};
        m_list.validity = *validity;
        m_compact = true;
    }
    m_messages.clear();
    for (UidEntry& entry : m_list.entries)
        m_messages.push_back({entry.uid, entry.flags, entry.keywords, std::move(entry.name), 0, entry.file});
    m_list.entries.clear();
    m_byName.clear();
    for (const Message& message : m_messages)
        m_byName.emplace(message.name, message.uid);
    if (platform::Result<void> refreshed = Refresh(); !refreshed)
        return refreshed;
    return SaveChanges();
}

std::uint64_t Mailbox::Log(std::uint32_t uid)
{
    // Enough for the changes of a few commands between two of a session's; a session further
    // behind compares every message once.
    constexpr std::size_t kMaxChanges = 4096;
    m_changes.push_back({++m_modseq, uid});
    if (m_changes.size() > kMaxChanges) {
        m_changesSince = m_changes.front().modseq;
        m_changes.pop_front();
    }
    return m_modseq;
}

std::optional<Mailbox::ChangeRange> Mailbox::ChangesSince(std::uint64_t since) const
{
    if (since < m_changesSince)
        return std::nullopt;
    return ChangeRange{std::ranges::upper_bound(m_changes, since, {}, &Change::modseq), m_changes.end()};
}

platform::Result<void> Mailbox::Refresh()
{
    struct stat now {};
    const bool stamped = ::stat(m_filesDir.c_str(), &now) == 0;
    if (stamped && m_readSettled && SameDirectory(now, m_read)) {
        m_stale = false;
        return {};
    }
    m_readSettled = false;
    timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    auto isMessage = [this](std::string_view name) {
        if (name.find('\n') != std::string_view::npos)
            return false;  // cannot be written in the UID list
        if (m_kind == MailboxKind::Folder)
            return !name.starts_with('.');  // the UID list and its temporary files
        return mail::MailStore::IsMessageFor(name, m_user) && !mail::MailStore::IsSpoolFileName(name);
    };
    // A name whose file the list knows, found with that file's inode number, is that file: no
    // stat. Another file under the name (a rename leaves the old file alive elsewhere, so it
    // differs) is looked at. The one file taken for the old is a new one that got a freed inode
    // number under the same name between two looks.
    std::vector<bool> kept(m_messages.size());
    // The UIDs and inode numbers side by side, so that a known name costs a look at a few cache
    // lines rather than at its message.
    struct KnownFile {
        std::uint32_t uid;
        std::uint64_t inode;  // 0 while its file was not looked at
    };
    std::vector<KnownFile> known(m_messages.size());
    // UIDs ascend by one at least, so a UID's place is at most its distance from the first: the
    // search goes back from there in growing steps, which for a mailbox with few gaps ends at once.
    const auto FindKnown = [](const std::vector<KnownFile>& files, std::uint32_t uid) {
        std::size_t high = std::min<std::size_t>(uid - files.front().uid + 1, files.size());
        std::size_t low = high - 1;
        for (std::size_t step = 1; low > 0 && files[low].uid > uid; step *= 2) {
            high = low;
            low = low > step ? low - step : 0;
        }
        return std::lower_bound(files.begin() + static_cast<std::ptrdiff_t>(low),
                                files.begin() + static_cast<std::ptrdiff_t>(high), uid,
                                [](const KnownFile& file, std::uint32_t u) { return file.uid < u; });
    };
    std::ranges::transform(m_messages, known.begin(), [](const Message& m) { return KnownFile{m.uid, m.file.inode}; });
    auto need = [&](std::string_view name, std::uint64_t inode) {
        if (!isMessage(name))
            return platform::EntryNeed::Skip;
        if (const auto named = m_byName.find(std::string(name)); named != m_byName.end()) {
            const auto at = FindKnown(known, named->second);
            if (at->inode != 0 && at->inode == inode) {
                kept[static_cast<std::size_t>(at - known.begin())] = true;
                return platform::EntryNeed::Name;
            }
        }
        return platform::EntryNeed::Status;
    };
    platform::Result<std::vector<platform::FileStatus>> files = platform::ListRegularFiles(m_filesDir, need);
    if (!files)
        return mail::StoreFailure("read", m_filesDir, files.Error());
    struct Fresh {
        timespec modified;
        std::string name;
        FileIdentity file;
    };
    std::vector<Fresh> fresh;
    for (platform::FileStatus& entry : *files) {
        if (!entry.looked)
            continue;  // the file the list knows, kept as it was found
        const FileIdentity file = FileIdentity::Of(entry.status);
        if (const auto known = m_byName.find(entry.name); known != m_byName.end()) {
            const std::size_t index = *Find(known->second);
            Message& message = m_messages[index];
            if (!message.file.Known()) {
                // First seen since a list that did not keep files: it is the file found.
                message.file = file;
                m_pending += FileRecord(message.uid, file);
            }
            if (message.file == file) {
                kept[index] = true;
                continue;
            }
        }
        fresh.push_back({entry.status.st_mtim, std::move(entry.name), file});
    }
    std::size_t index = 0;
    std::erase_if(m_messages, [&](const Message& message) {
        if (kept[index++])
            return false;
        m_pending += GoneRecord(message.uid);
        m_byName.erase(message.name);
        Log(message.uid);
        return true;
    });
    // New files get their UIDs oldest first, as POP3 numbers them.
    std::ranges::sort(fresh, [](const Fresh& a, const Fresh& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.name < b.name;
    });
    const std::uint32_t nextBefore = m_list.nextUid;
    const std::size_t pendingBefore = m_pending.size();
    for (Fresh& file : fresh) {
        m_byName.emplace(file.name, m_list.nextUid);
        m_messages.push_back({m_list.nextUid++, 0, 0, std::move(file.name), 0, file.file});
        m_pending += MessageRecord({m_messages.back().uid, 0, 0, m_messages.back().name, {}});
        m_pending += FileRecord(m_messages.back().uid, file.file);
    }
    m_stale = false;
    const auto settle = [&] {
        m_read = now;
        m_readSettled = stamped && now.st_mtim.tv_sec + kSettledSeconds < clock.tv_sec;
    };
    if (fresh.empty()) {
        settle();
        return {};
    }
    m_pending += NextUidRecord(m_list.nextUid);
    if (platform::Result<void> saved = Save(); !saved) {
        // Not given out: a UID that is not durable could be given again to another file.
        for (std::size_t i = m_messages.size() - fresh.size(); i < m_messages.size(); ++i)
            m_byName.erase(m_messages[i].name);
        m_messages.resize(m_messages.size() - fresh.size());
        m_list.nextUid = nextBefore;
        m_pending.resize(pendingBefore);
        m_stale = true;
        return saved;
    }
    for (std::size_t i = m_messages.size() - fresh.size(); i < m_messages.size(); ++i)
        m_messages[i].modseq = Log(m_messages[i].uid);
    settle();
    return {};
}

bool Mailbox::HasItsFile(const Message& message) const
{
    const FileIdentity file = IdentityOf(PathOf(message));
    return file.Known() && (!message.file.Known() || file == message.file);
}

std::optional<std::size_t> Mailbox::Find(std::uint32_t uid) const
{
    const auto it = std::ranges::lower_bound(m_messages, uid, {}, &Message::uid);
    if (it == m_messages.end() || it->uid != uid)
        return std::nullopt;
    return static_cast<std::size_t>(it - m_messages.begin());
}

std::optional<int> Mailbox::KeywordBit(const std::string& keyword)
{
    for (std::size_t i = 0; i < m_list.keywords.size(); ++i)
        if (m_list.keywords[i] == keyword)
            return static_cast<int>(i);
    if (m_list.keywords.size() >= kMaxKeywords)
        return std::nullopt;
    m_list.keywords.push_back(keyword);
    m_pending += KeywordRecord(m_list.keywords.size() - 1, keyword);
    return static_cast<int>(m_list.keywords.size() - 1);
}

std::uint64_t Mailbox::KeywordsFrom(const Mailbox& source, std::uint64_t bits)
{
    std::uint64_t keywords = 0;
    for (std::size_t k = 0; k < source.Keywords().size(); ++k)
        if (bits & (std::uint64_t{1} << k))
            if (const auto bit = KeywordBit(source.Keywords()[k]))
                keywords |= std::uint64_t{1} << *bit;
    return keywords;
}

void Mailbox::SetFlags(std::size_t index, std::uint8_t flags, std::uint64_t keywords)
{
    Message& message = m_messages[index];
    if (message.flags == flags && message.keywords == keywords)
        return;
    message.flags = flags;
    message.keywords = keywords;
    message.modseq = Log(message.uid);
    m_pending += MessageRecord({message.uid, flags, keywords, message.name, {}});
}

platform::Result<void> Mailbox::SaveChanges()
{
    if (m_pending.empty() && !m_compact)
        return {};
    return Save();
}

platform::Result<void> Mailbox::Save()
{
    constexpr std::uint64_t kSmallestJournal = 64 * 1024;
    if (m_compact || m_list.journalTorn ||
        m_list.journalBytes + m_pending.size() > std::max(kSmallestJournal, m_list.baseBytes)) {
        m_list.entries.reserve(m_messages.size());
        for (const Message& message : m_messages)
            m_list.entries.push_back({message.uid, message.flags, message.keywords, message.name, message.file});
        platform::Result<void> saved = m_list.Save(m_listPath);
        m_list.entries = {};
        if (!saved)
            return saved;
    } else if (platform::Result<void> appended = m_list.Append(m_listPath, m_pending); !appended) {
        return appended;
    }
    m_pending.clear();
    m_compact = false;
    return {};
}

std::uint32_t Mailbox::ClaimRecent()
{
    const std::uint32_t floor = m_list.recentFloor;
    if (m_list.nextUid - 1 != floor) {
        m_list.recentFloor = m_list.nextUid - 1;
        m_pending += RecentFloorRecord(m_list.recentFloor);
    }
    return floor;
}

Removal Mailbox::Remove(const std::vector<std::uint32_t>& uids, bool toHistory)
{
    Removal removal;
    std::vector<std::size_t> taken;  // indexes of the messages whose files are out
    bool archived = false;
    for (; removal.count < uids.size(); ++removal.count) {
        const std::optional<std::size_t> index = Find(uids[removal.count]);
        if (!index)
            continue;
        const Message& message = m_messages[*index];
        if (!HasItsFile(message)) {
            // gone already (fetched and deleted over POP3 meanwhile), or its name is another
            // file's now, which is not this message to take out
        } else if (m_kind == MailboxKind::Inbox && toHistory) {
            if (!m_store.Archive(message.name)) {
                removal.outcome = Because("cannot move " + message.name + " to History");
                break;
            }
            archived = true;
        } else if (platform::Result<void> deleted = platform::DeleteFile(PathOf(message));
                   !deleted && !deleted.FailedAs(platform::Failure::Kind::Missing)) {
            removal.outcome = deleted;
            break;
        }
        taken.push_back(*index);
    }
    if (archived)
        m_store.SyncArchived();  // once for them all
    if (taken.empty())
        return removal;
    std::ranges::sort(taken);
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    for (const std::size_t index : taken) {
        m_pending += GoneRecord(m_messages[index].uid);
        m_byName.erase(m_messages[index].name);
        Log(m_messages[index].uid);
    }
    // One pass from the first message taken out closes the gaps.
    std::size_t kept = taken.front();
    for (std::size_t i = taken.front(), next = 0; i < m_messages.size(); ++i) {
        if (next < taken.size() && taken[next] == i)
            ++next;
        else
            m_messages[kept++] = std::move(m_messages[i]);
    }
    m_messages.resize(kept);
    return removal;
}

platform::Result<std::string> Mailbox::ReserveSpool()
{
    if (m_kind == MailboxKind::Folder) {
        // Hidden from Refresh by its dot.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = m_filesDir + "/.spool-" + std::to_string(m_list.nextUid) + "-" + std::to_string(m_spools++);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                ::close(fd);
                return path;
            }
            if (errno != EEXIST)
                return platform::Failure::FromErrno();
        }
        return Because("no free spool name in " + m_filesDir);
    }
    // `Mail` and `History` get their files the store's way, under a spool number no other file
    // bears: a spool file made for the user, which the listing never takes for a message.
    mail::SpoolFile spool;
    const platform::Result<std::string> spoolPath = m_store.CreateSpoolFile(spool, {m_user});
    if (!spoolPath)
        return Because("cannot make a spool file in Mail");
    if (!spool.Close()) {
        (void)m_store.DeleteSpoolFile(*spoolPath);  // empty, and nobody else's
        return Because("cannot make a spool file in Mail");
    }
    return *spoolPath;
}

platform::Result<std::string> Mailbox::Place(const std::string& spoolPath, std::size_t nth)
{
    if (m_kind == MailboxKind::Folder) {
        // Named after the UID it is about to get: unique unless a file was put there by hand.
        const std::string stem = std::to_string(m_list.nextUid + nth);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = stem + (attempt ? "-" + std::to_string(attempt) : std::string());
            platform::Result<void> renamed = platform::RenameNoReplace(spoolPath, m_filesDir + "/" + name);
            if (renamed)
                return name;
            if (!renamed.FailedAs(platform::Failure::Kind::Exists))
                return renamed.Error();
        }
        return Because("no free file name in " + m_filesDir);
    }
    const std::string path = mail::MailStore::MessageNameFor(spoolPath, m_user);
    if (platform::Result<void> saved = m_store.SaveMessageUnsynced(spoolPath, {m_user}); !saved)
        return saved.Error();
    std::string name = path.substr(std::string_view(mail::kMailDir).size() + 1);
    if (m_kind == MailboxKind::Trash) {
        const platform::Result<mail::MailStore::Archived> archived = m_store.Archive(name);
        if (!archived || *archived != mail::MailStore::Archived::Moved) {
            (void)platform::DeleteFile(path);  // never acknowledged: it must not stay in INBOX
            return Because("cannot move the message to History");
        }
    }
    return name;
}

platform::Result<void> Mailbox::SyncPlaced()
{
    if (m_kind == MailboxKind::Folder)
        return platform::SyncDirectory(m_filesDir);
    return m_store.SyncChanges();
}

platform::Result<std::vector<std::uint32_t>> Mailbox::AddCopies(const std::vector<Incoming>& messages)
{
    std::vector<std::string> made;  // every file written so far, under the name it has now
    const auto undo = [&made](platform::Failure failure) {
        for (const std::string& path : made)
            (void)platform::DeleteFile(path);
        return failure;
    };
    std::vector<Arrival> arrivals;
    arrivals.reserve(messages.size());
    for (const Incoming& message : messages) {
        platform::Result<std::string> spool = ReserveSpool();
        if (!spool)
            return undo(spool.Error());
        made.push_back(*spool);
        // The reserved name is taken over by the copy, whose data is synced before it is named.
        platform::Result<void> copied = platform::DeleteFile(*spool);
        if (copied)
            copied = platform::CopyNoReplace(message.source, *spool);
        platform::Result<std::string> placed = copied ? Place(*spool, arrivals.size()) : copied.Error();
        if (!placed)
            return undo(placed.Error());
        made.back() = m_filesDir + "/" + *placed;
        SetModifiedTime(made.back(), message.date);
        arrivals.push_back({*placed, message.flags, message.keywords});
    }
    if (platform::Result<void> synced = SyncPlaced(); !synced)
        return undo(synced.Error());
    platform::Result<std::vector<std::uint32_t>> uids = TakeIn(arrivals);
    if (!uids)
        return undo(uids.Error());  // unacknowledged: they must not turn up later
    return uids;
}

platform::Result<std::uint32_t> Mailbox::AddSpooled(const std::string& spoolPath, std::uint8_t flags,
                                                    std::uint64_t keywords, std::time_t date)
{
    platform::Result<std::string> placed = Place(spoolPath, 0);
    if (!placed)
        return placed.Error();
    const std::string path = m_filesDir + "/" + *placed;
    SetModifiedTime(path, date);
    const platform::Result<void> synced = SyncPlaced();
    platform::Result<std::vector<std::uint32_t>> uids =
        synced ? TakeIn({{*placed, flags, keywords}}) : platform::Result<std::vector<std::uint32_t>>(synced.Error());
    if (!uids) {
        (void)platform::DeleteFile(path);  // unacknowledged: it must not turn up later
        return uids.Error();
    }
    return uids->front();
}

platform::Result<std::vector<std::uint32_t>> Mailbox::TakeIn(const std::vector<Arrival>& arrivals)
{
    const std::uint32_t nextBefore = m_list.nextUid;
    const std::size_t pendingBefore = m_pending.size();
    std::size_t countBefore = m_messages.size();  // of the messages before the new ones
    std::vector<std::uint32_t> uids;
    uids.reserve(arrivals.size());
    std::vector<std::size_t> known;  // of the arrivals whose files have a UID already
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& arrival = arrivals[i];
        const FileIdentity file = IdentityOf(m_filesDir + "/" + arrival.name);
        if (const auto found = m_byName.find(arrival.name); found != m_byName.end()) {
            // Seen already by a refresh since it was placed, or the name of a message whose file
            // the placing replaced (an archive over a file of the same name in History).
            Message& message = m_messages[*Find(found->second)];
            if (!message.file.Known() || message.file == file) {
                uids.push_back(found->second);
                known.push_back(i);
                continue;
            }
            m_pending += GoneRecord(message.uid);
            Log(message.uid);
            m_byName.erase(found);
            m_messages.erase(m_messages.begin() + static_cast<std::ptrdiff_t>(*Find(message.uid)));
            --countBefore;
        }
        const std::uint32_t uid = m_list.nextUid++;
        m_byName.emplace(arrival.name, uid);
        m_messages.push_back({uid, arrival.flags, arrival.keywords, arrival.name, 0, file});
        m_pending += MessageRecord({uid, arrival.flags, arrival.keywords, arrival.name, {}});
        m_pending += FileRecord(uid, file);
        uids.push_back(uid);
    }
    if (m_messages.size() > countBefore) {
        m_pending += NextUidRecord(m_list.nextUid);
        if (platform::Result<void> saved = Save(); !saved) {
            // Not given out: a UID that is not durable could be given again to another file.
            for (std::size_t i = countBefore; i < m_messages.size(); ++i)
                m_byName.erase(m_messages[i].name);
            m_messages.resize(countBefore);
            m_list.nextUid = nextBefore;
            m_pending.resize(pendingBefore);
            return saved.Error();
        }
        for (std::size_t i = countBefore; i < m_messages.size(); ++i)
            m_messages[i].modseq = Log(m_messages[i].uid);
    }
    for (const std::size_t i : known)
        if (const std::optional<std::size_t> index = Find(uids[i]))
            SetFlags(*index, arrivals[i].flags, arrivals[i].keywords);
    if (platform::Result<void> saved = SaveChanges(); !saved)
        return saved.Error();
    return uids;
}

TrashMove Mailbox::MoveToTrash(const std::vector<std::uint32_t>& uids, Mailbox& trash)
{
    std::vector<Message> moving;
    std::vector<std::uint32_t> taking;
    for (const std::uint32_t uid : uids) {
        if (const std::optional<std::size_t> index = Find(uid)) {
            moving.push_back(m_messages[*index]);
            taking.push_back(uid);
        }
    }
    const Removal removed = Remove(taking);  // what POP3's DELE does, one sync for them all
    TrashMove moved{{}, {}, removed.outcome};
    if (platform::Result<void> saved = SaveChanges(); !saved && moved.outcome)
        moved.outcome = saved;
    std::vector<Arrival> arrivals;
    for (std::size_t i = 0; i < removed.count; ++i) {
        // A file the store could only delete (or that POP3 took meanwhile) is not in History.
        if (!platform::IsRegularFile(trash.m_filesDir + "/" + moving[i].name)) {
            if (moved.outcome)
                moved.outcome = Because(moving[i].name + " is gone from " + trash.m_filesDir);
            continue;
        }
        arrivals.push_back({moving[i].name, moving[i].flags, moving[i].keywords});
        moved.from.push_back(moving[i].uid);
    }
    platform::Result<std::vector<std::uint32_t>> taken = trash.TakeIn(arrivals);
    if (!taken) {
        moved.from.clear();
        if (moved.outcome)
            moved.outcome = taken.Error();
        return moved;
    }
    moved.to = *std::move(taken);
    return moved;
}

}  // namespace imap
