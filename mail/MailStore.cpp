#include "mail/MailStore.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "mail/AsciiCase.h"
#include "mail/PlainName.h"
#include "mail/StoreFailure.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"

namespace mail {

namespace {

constexpr std::string_view kPostMaster = "PostMaster";
constexpr std::string_view kSpoolEnding = ".TMP";
// One attempt per spool number at most, so a full `Mail` ends the search.
constexpr int kMaxSpoolAttempts = 0xFFFF;

// A name as the listing gives it: one entry of `Mail`, never a way into another directory.
bool IsEntryName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string SpoolPath(std::uint16_t number)
{
    char name[16];
    std::snprintf(name, sizeof name, "SMP%X.TMP", static_cast<unsigned>(number));
    return std::string(kMailDir) + "/" + name;
}

std::string ArchivePath(std::string_view name)
{
    return std::string(kHistoryDir) + "/" + std::string(name);
}

// The message paths for the recipients, first come first kept among those equal but for case.
std::vector<std::string> MessagePathsFor(const std::string& spoolPath, const std::vector<std::string>& recipients)
{
    if (recipients.empty())
        return {MailStore::MessageNameFor(spoolPath, "")};
    std::vector<std::string> paths;
    for (const std::string& recipient : recipients) {
        std::string path = MailStore::MessageNameFor(spoolPath, recipient);
        const bool known = std::ranges::any_of(paths, [&](const std::string& p) { return EqualsIgnoringAsciiCase(p, path); });
        if (!known)
            paths.push_back(std::move(path));
    }
    return paths;
}

// A second name for the saved message: a hard link, or a copy where the file system has none.
platform::Result<void> AddName(const std::string& existing, const std::string& path)
{
    platform::Result<void> linked = platform::LinkNoReplace(existing, path);
    if (linked || linked.FailedAs(platform::Failure::Kind::Exists))
        return linked;
    return platform::CopyNoReplace(existing, path);
}

// Undoes the names a failed save made; what cannot be removed is added to the save's reason.
void RemoveNames(const std::vector<std::string>& paths, platform::Failure& failure)
{
    for (const std::string& path : paths)
        if (const platform::Result<void> removed = platform::DeleteFile(path); !removed)
            failure.reason += "; " + StoreFailure("remove", path, removed.Error()).reason;
}

// The name in `Mail` of a path such as "Mail/SMP1F3A.sales"; empty for a path elsewhere.
std::string_view NameOf(std::string_view path)
{
    const std::string_view directory = kMailDir;
    if (!path.starts_with(directory) || path.size() <= directory.size() || path[directory.size()] != '/')
        return {};
    return path.substr(directory.size() + 1);
}

// What follows the stem in the names of a message for the recipients, and in its spool file's.
// A stem ends in a hex digit, never in a dot or a space, so a name's ending is that of the spool
// path without its stem: ".TMP" and "sales." give ".sales".
std::vector<std::string> EndingsFor(const std::vector<std::string>& recipients)
{
    std::vector<std::string> endings = MessagePathsFor(std::string(kSpoolEnding), recipients);
    endings.emplace_back(kSpoolEnding);
    return endings;
}

}  // namespace

platform::Result<std::string> MailStore::CreateSpoolFile(SpoolFile& file, const std::vector<std::string>& recipients)
{
    const std::vector<std::string> endings = EndingsFor(recipients);
    for (int attempt = 0; attempt < kMaxSpoolAttempts; ++attempt) {
        const platform::Result<std::uint16_t> number = m_spoolNumbers.Take(endings);
        if (!number)
            return number.Error();
        std::string path = SpoolPath(*number);
        const platform::Result<void> created = CreateInMail(path, file);
        if (created)
            return path;
        if (!created.FailedAs(platform::Failure::Kind::Exists))
            return created.Error();
        m_spoolNumbers.AddName(*number, kSpoolEnding);  // a file put there by hand
    }
    return SpoolNumbers::NoneFree();
}

platform::Result<void> MailStore::CreateInMail(const std::string& path, SpoolFile& file)
{
    const std::string name(NameOf(path));
    // Created through the directory's handle, so that the file lies in the directory that the
    // save's sync makes durable; should `Mail` be replaced meanwhile, the save's rename by path
    // no longer finds it and says so. A handle to a directory removed since gets one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool freshHandle = !m_mailDir;
        if (freshHandle) {
            platform::Result<platform::UniqueFd> opened = platform::OpenDirectory(kMailDir);
            if (!opened)
                return StoreFailure("open", kMailDir, opened.Error());
            m_mailDir = *std::move(opened);
        }
        platform::Result<platform::HeldFd> created = platform::CreateHeldExclusive(m_mailDir.Get(), name);
        if (created) {
            if (file.Adopt(*std::move(created), path))
                return {};
            return platform::Failure{"the spool file is open already"};
        }
        if (created.Error().Is(platform::Failure::Kind::Exists) || freshHandle)
            return StoreFailure("create", path, created.Error());
        m_mailDir.Reset();
    }
    return platform::Failure{"Mail changed while a spool file was made in it"};
}

std::string MailStore::MessageNameFor(const std::string& spoolPath, std::string_view recipient)
{
    std::string name = spoolPath.substr(0, spoolPath.size() < 3 ? 0 : spoolPath.size() - 3);
    name += recipient;
    const std::size_t kept = name.find_last_not_of(". ");
    name.resize(kept == std::string::npos ? 0 : kept + 1);
    return name;
}

platform::Result<void> MailStore::SaveMessage(const std::string& spoolPath, const std::vector<std::string>& recipients)
{
    return Save(spoolPath, recipients, true);
}

platform::Result<void> MailStore::SaveMessageUnsynced(const std::string& spoolPath,
                                                      const std::vector<std::string>& recipients)
{
    return Save(spoolPath, recipients, false);
}

platform::Result<void> MailStore::Save(const std::string& spoolPath, const std::vector<std::string>& recipients,
                                       bool sync)
{
    if (const auto odd = std::ranges::find_if_not(recipients, [](const std::string& r) { return IsPlainName(r); });
        odd != recipients.end())
        return platform::Failure{"the recipient \"" + *odd + "\" is no plain name"};
    const std::vector<std::string> paths = MessagePathsFor(spoolPath, recipients);
    if (std::ranges::find(paths, spoolPath) != paths.end())
        return platform::Failure{"a recipient would name the spool file " + spoolPath};  // such as "TMP"

    platform::Result<void> saved = SaveUnder(spoolPath, paths, sync);
    if (saved.FailedAs(platform::Failure::Kind::Exists)) {
        // A file came under one of the names after `Mail` was read (put there by hand): one more
        // try, under a number whose names are free now. A store that cannot be read to find one
        // leaves the spool file as any other failure does.
        const platform::Result<std::uint16_t> number = NumberWithFreeNames(recipients);
        if (number)
            saved = SaveUnder(spoolPath, MessagePathsFor(SpoolPath(*number), recipients), sync);
        else if (!number.FailedAs(platform::Failure::Kind::Exists))
            return number.Error();
    }
    if (saved.FailedAs(platform::Failure::Kind::Exists)) {
        platform::Failure failure = saved.Error();
        if (const platform::Result<void> deleted = DeleteSpoolFile(spoolPath); !deleted)
            failure.reason += "; " + deleted.Error().reason;
        return failure;
    }
    if (!saved)
        return saved;
    Changed();
    return {};
}

platform::Result<void> MailStore::SaveUnder(const std::string& spoolPath, const std::vector<std::string>& paths,
                                           bool sync)
{
    // The extra names come first and the rename last, so that until the rename nothing but
    // removing the extra names is needed to undo, and the spool file keeps its name.
    std::vector<std::string> made;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        if (const platform::Result<void> named = AddName(spoolPath, paths[i]); !named) {
            platform::Failure failure = StoreFailure("make", paths[i], named.Error());
            RemoveNames(made, failure);
            return failure;
        }
        made.push_back(paths[i]);
    }
    if (const platform::Result<void> renamed = platform::RenameNoReplace(spoolPath, paths.front()); !renamed) {
        platform::Failure failure = StoreFailure("rename " + spoolPath + " to", paths.front(), renamed.Error());
        RemoveNames(made, failure);
        // The spool file may be missing from `Mail` because the directory was replaced after
        // its handle was opened: the next spool file goes into the directory there is now.
        if (!renamed.FailedAs(platform::Failure::Kind::Exists))
            m_mailDir.Reset();
        return failure;
    }
    const platform::Result<void> synced = sync ? SyncMail() : platform::Result<void>();
    if (synced) {
        m_bMailUnsynced = m_bMailUnsynced || !sync;
        NoteLeftMail(NameOf(spoolPath));
        for (const std::string& path : paths)
            NoteInMail(NameOf(path));
        return {};
    }
    // The names may not survive a crash: take them back, so that the failure the caller
    // reports matches what is left (the spool file under its own name).
    platform::Failure failure = synced.Error();
    RemoveNames(made, failure);
    if (const platform::Result<void> back = platform::RenameNoReplace(paths.front(), spoolPath); !back)
        failure.reason += "; " + StoreFailure("rename " + paths.front() + " back to", spoolPath, back.Error()).reason;
    return failure;
}

platform::Result<std::uint16_t> MailStore::NumberWithFreeNames(const std::vector<std::string>& recipients)
{
    // The view of the directories has just proved stale: it is read again, and what was made by
    // hand even since then is passed over as it is found.
    m_spoolNumbers.Reset();
    const std::vector<std::string> endings = EndingsFor(recipients);
    for (int attempt = 0; attempt < kMaxSpoolAttempts; ++attempt) {
        const platform::Result<std::uint16_t> number = m_spoolNumbers.Take(endings);
        if (!number)
            return number;
        bool namesFree = true;
        for (const std::string& path : MessagePathsFor(SpoolPath(*number), recipients)) {
            if (platform::EntryExists(path)) {
                NoteInMail(NameOf(path));
                namesFree = false;
            }
        }
        if (namesFree)
            return number;
    }
    return SpoolNumbers::NoneFree();
}

void MailStore::NoteInMail(std::string_view name)
{
    if (const std::uint16_t number = SpoolNumbers::StemNumber(name))
        m_spoolNumbers.AddName(number, SpoolNumbers::Ending(name));
}

void MailStore::NoteLeftMail(std::string_view name)
{
    if (const std::uint16_t number = SpoolNumbers::StemNumber(name))
        m_spoolNumbers.RemoveName(number, SpoolNumbers::Ending(name));
}

platform::Result<void> MailStore::SyncMail()
{
    if (!m_mailDir) {
        platform::Result<platform::UniqueFd> opened = platform::OpenDirectory(kMailDir);
        if (!opened)
            return StoreFailure("open", kMailDir, opened.Error());
        m_mailDir = *std::move(opened);
    }
    if (const platform::Result<void> synced = platform::SyncDirectory(m_mailDir.Get()); !synced)
        return StoreFailure("sync", kMailDir, synced.Error());
    return {};
}

platform::Result<std::vector<std::string>> MailStore::ListMessages(std::string_view user) const
{
    const auto files = platform::ListFilesNewestFirst(kMailDir);
    if (files.FailedAs(platform::Failure::Kind::Missing))
        return std::vector<std::string>();
    if (!files)
        return StoreFailure("read", kMailDir, files.Error());
    std::vector<std::string> names;
    for (const std::string& name : *files)
        if (IsMessageFor(name, user) && !IsSpoolFileName(name))
            names.push_back(name);
    // Each match goes to the head as it is enumerated: the list runs against the enumeration,
    // which is newest first, so the oldest message comes first.
    std::ranges::reverse(names);
    return names;
}

bool MailStore::IsSpoolFileName(std::string_view name)
{
    const std::size_t dot = name.find('.');
    return dot != std::string_view::npos && name.substr(dot) == ".TMP" && SpoolNumbers::StemNumber(name) != 0;
}

bool MailStore::IsMessageFor(std::string_view name, std::string_view user)
{
    if (EqualsIgnoringAsciiCase(user, kPostMaster))
        return true;
    if (user.empty())
        return name.find('.') == std::string_view::npos;
    return name.size() > user.size() && name[name.size() - user.size() - 1] == '.' &&
           EqualsIgnoringAsciiCase(name.substr(name.size() - user.size()), user);
}

std::string MailStore::MessagePath(std::string_view name)
{
    return std::string(kMailDir) + "/" + std::string(name);
}

platform::Result<MailStore::Archived> MailStore::Archive(std::string_view name)
{
    if (!IsEntryName(name))
        return platform::Failure{"\"" + std::string(name) + "\" is no name in Mail"};
    const std::string path = MessagePath(name);
    if (!platform::IsRegularFile(path)) {
        // A directory, link or FIFO under a listed name is no message.
        if (platform::EntryExists(path))
            return platform::Failure{path + " is not a regular file"};
        return platform::Failure{path + " is gone", platform::Failure::Kind::Missing};
    }
    const std::string archivePath = ArchivePath(name);
    const platform::Result<void> moved = platform::MoveReplace(path, archivePath);
    if (moved) {
        m_bHistoryUnsynced = m_bMailUnsynced = true;
        NoteLeftMail(name);
        Changed();
        return Archived::Moved;
    }
    platform::Failure failure = StoreFailure("move " + path + " to", archivePath, moved.Error());
    if (moved.FailedAs(platform::Failure::Kind::NotCopied))
        return failure;  // `History` is on another disk that took no copy: keep it
    if (const platform::Result<void> deleted = platform::DeleteFile(path); !deleted) {
        failure.reason += "; " + StoreFailure("delete", path, deleted.Error()).reason;
        return failure;
    }
    m_bMailUnsynced = true;
    NoteLeftMail(name);
    Changed();
    return Archived::Deleted;
}

void MailStore::Changed()
{
    m_pendingFiles.StoreChanged();
}

void MailStore::SyncArchived()
{
    // The files have left `Mail` either way; a failed sync only makes that less certain to
    // survive a power cut (the message would be back in `Mail`, not lost).
    const auto sync = [](bool unsynced, const char* directory) {
        if (!unsynced)
            return;
        if (const platform::Result<void> synced = platform::SyncDirectory(directory); !synced)
            std::fprintf(stderr, "Mailnook: archived messages may not survive a power cut: cannot sync %s: %s\n", directory,
                         synced.Error().reason.c_str());
    };
    sync(m_bHistoryUnsynced, kHistoryDir);
    sync(m_bMailUnsynced, kMailDir);
    m_bHistoryUnsynced = m_bMailUnsynced = false;
}

platform::Result<void> MailStore::SyncChanges()
{
    // `History` first: an archived file's new name is durable before its old one may go.
    platform::Result<void> synced;
    if (m_bHistoryUnsynced)
        synced = platform::SyncDirectory(kHistoryDir);
    if (synced && m_bMailUnsynced)
        synced = platform::SyncDirectory(kMailDir);
    m_bHistoryUnsynced = m_bMailUnsynced = false;
    return synced;
}

platform::Result<int> MailStore::PendingCount()
{
    const platform::Result<std::size_t> count = m_pendingFiles.Count();
    // A `Mail` read afresh may be another directory than the one whose handle is open (moved
    // away and made again): the next spool file goes into the one there is now.
    if (m_pendingFiles.TakeReread())
        m_mailDir.Reset();
    if (!count)
        return StoreFailure("read", kMailDir, count.Error());
    return static_cast<int>(std::min<std::size_t>(*count, INT_MAX));
}

void MailStore::CreateDirectories()
{
    // One that exists already is what is wanted; any other failure is reported, and the count
    // that follows says what there is.
    for (const char* directory : {kMailDir, kHistoryDir})
        if (const platform::Result<void> made = platform::CreateDirectory(directory);
            !made && !made.FailedAs(platform::Failure::Kind::Exists))
            std::fprintf(stderr, "Mailnook: cannot create %s: %s\n", directory, made.Error().reason.c_str());
}

platform::Result<void> MailStore::DeleteSpoolFile(const std::string& spoolPath)
{
    if (const platform::Result<void> deleted = platform::DeleteFile(spoolPath); !deleted)
        return StoreFailure("delete", spoolPath, deleted.Error());
    NoteLeftMail(NameOf(spoolPath));
    return {};
}

platform::Result<std::uint64_t> MailStore::MessageSize(std::string_view name) const
{
    if (!IsEntryName(name))
        return platform::Failure{"\"" + std::string(name) + "\" is no name in Mail", platform::Failure::Kind::Missing};
    const std::string path = MessagePath(name);
    const platform::Result<std::uint64_t> size = platform::FileSize(path);
    if (size || size.FailedAs(platform::Failure::Kind::Missing))
        return size;
    // Something else under the name (a directory, a link) is no message; a file whose entry
    // cannot be looked at may be one.
    if (platform::EntryExists(path) && !platform::IsRegularFile(path))
        return platform::Failure{path + " is not a regular file", platform::Failure::Kind::Missing};
    return StoreFailure("read the size of", path, size.Error());
}

void MailStore::Reset()
{
    m_mailDir.Reset();
    m_spoolNumbers.Reset();
    m_pendingFiles.Reset();
}

}  // namespace mail
