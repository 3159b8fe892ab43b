#include "mail/MailStore.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "mail/AsciiCase.h"
#include "mail/PlainName.h"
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

void RemoveNames(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        if (!platform::DeleteFile(path))
            std::fprintf(stderr, "Mailnook: could not remove %s while undoing a failed save\n", path.c_str());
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

std::optional<std::string> MailStore::CreateSpoolFile(SpoolFile& file, const std::vector<std::string>& recipients)
{
    const std::vector<std::string> endings = EndingsFor(recipients);
    for (int attempt = 0; attempt < kMaxSpoolAttempts; ++attempt) {
        const std::optional<std::uint16_t> number = m_spoolNumbers.Take(endings);
        if (!number)
            return std::nullopt;  // every number leads to a name that is taken
        std::string path = SpoolPath(*number);
        const platform::Result<void> created = CreateInMail(std::string(NameOf(path)), file);
        if (created)
            return path;
        if (!created.FailedAs(platform::Failure::Kind::Exists))
            return std::nullopt;
        m_spoolNumbers.AddName(*number, kSpoolEnding);  // a file put there by hand
    }
    return std::nullopt;
}

platform::Result<void> MailStore::CreateInMail(const std::string& name, SpoolFile& file)
{
    // Created through the directory's handle, so that the file lies in the directory that the
    // save's sync makes durable; should `Mail` be replaced meanwhile, the save's rename by path
    // no longer finds it and says so. A handle to a directory removed since gets one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool freshHandle = !m_mailDir;
        if (freshHandle) {
            platform::Result<platform::UniqueFd> opened = platform::OpenDirectory(kMailDir);
            if (!opened)
                return opened.Error();
            m_mailDir = *std::move(opened);
        }
        platform::Result<platform::HeldFd> created = platform::CreateHeldExclusive(m_mailDir.Get(), name);
        if (created) {
            if (file.Adopt(*std::move(created)))
                return {};
            return platform::Failure{"the spool file is open already"};
        }
        if (created.Error().Is(platform::Failure::Kind::Exists) || freshHandle)
            return created.Error();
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

bool MailStore::SaveMessage(const std::string& spoolPath, const std::vector<std::string>& recipients)
{
    if (!std::ranges::all_of(recipients, [](const std::string& r) { return IsPlainName(r); }))
        return false;
    const std::vector<std::string> paths = MessagePathsFor(spoolPath, recipients);
    if (std::ranges::find(paths, spoolPath) != paths.end())
        return false;  // a recipient such as "TMP" would name the spool file itself

    SaveResult result = SaveUnder(spoolPath, paths);
    if (result == SaveResult::NameTaken) {
        // A file came under one of the names after `Mail` was read (put there by hand): one more
        // try, under a number whose names are free now.
        if (const auto number = NumberWithFreeNames(recipients))
            result = SaveUnder(spoolPath, MessagePathsFor(SpoolPath(*number), recipients));
    }
    if (result == SaveResult::NameTaken && !DeleteSpoolFile(spoolPath))
        std::fprintf(stderr, "Mailnook: could not remove the unsaved spool file %s\n", spoolPath.c_str());
    if (result != SaveResult::Saved)
        return false;
    Changed();
    return true;
}

MailStore::SaveResult MailStore::SaveUnder(const std::string& spoolPath, const std::vector<std::string>& paths)
{
    // The extra names come first and the rename last, so that until the rename nothing but
    // removing the extra names is needed to undo, and the spool file keeps its name.
    std::vector<std::string> made;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        if (const platform::Result<void> named = AddName(spoolPath, paths[i]); !named) {
            RemoveNames(made);
            return named.FailedAs(platform::Failure::Kind::Exists) ? SaveResult::NameTaken : SaveResult::Failed;
        }
        made.push_back(paths[i]);
    }
    if (const platform::Result<void> renamed = platform::RenameNoReplace(spoolPath, paths.front()); !renamed) {
        RemoveNames(made);
        if (renamed.FailedAs(platform::Failure::Kind::Exists))
            return SaveResult::NameTaken;
        // The spool file may be missing from `Mail` because the directory was replaced after
        // its handle was opened: the next spool file goes into the directory there is now.
        m_mailDir.Reset();
        return SaveResult::Failed;
    }
    if (SyncMail()) {
        NoteLeftMail(NameOf(spoolPath));
        for (const std::string& path : paths)
            NoteInMail(NameOf(path));
        return SaveResult::Saved;
    }
    // The names may not survive a crash: take them back, so that the failure the caller
    // reports matches what is left (the spool file under its own name).
    RemoveNames(made);
    if (!platform::RenameNoReplace(paths.front(), spoolPath))
        std::fprintf(stderr, "Mailnook: %s could not be renamed back to %s\n", paths.front().c_str(), spoolPath.c_str());
    return SaveResult::Failed;
}

std::optional<std::uint16_t> MailStore::NumberWithFreeNames(const std::vector<std::string>& recipients)
{
    // The view of the directories has just proved stale: it is read again, and what was made by
    // hand even since then is passed over as it is found.
    m_spoolNumbers.Reset();
    const std::vector<std::string> endings = EndingsFor(recipients);
    for (int attempt = 0; attempt < kMaxSpoolAttempts; ++attempt) {
        const std::optional<std::uint16_t> number = m_spoolNumbers.Take(endings);
        if (!number)
            return std::nullopt;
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
    return std::nullopt;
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

bool MailStore::SyncMail()
{
    if (!m_mailDir) {
        platform::Result<platform::UniqueFd> opened = platform::OpenDirectory(kMailDir);
        if (!opened)
            return false;
        m_mailDir = *std::move(opened);
    }
    return static_cast<bool>(platform::SyncDirectory(m_mailDir.Get()));
}

std::vector<std::string> MailStore::ListMessages(std::string_view user) const
{
    const auto files = platform::ListFilesNewestFirst(kMailDir);
    if (!files)
        return {};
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

MailStore::ArchiveResult MailStore::Archive(std::string_view name)
{
    if (!IsEntryName(name))
        return ArchiveResult::Failed;
    const std::string path = MessagePath(name);
    if (!platform::IsRegularFile(path))
        return ArchiveResult::Failed;  // a directory, link or FIFO under a listed name is no message
    const platform::Result<void> moved = platform::MoveReplace(path, ArchivePath(name));
    if (moved) {
        m_bHistoryUnsynced = m_bMailUnsynced = true;
        NoteLeftMail(name);
        Changed();
        return ArchiveResult::Moved;
    }
    if (moved.FailedAs(platform::Failure::Kind::NotCopied))
        return ArchiveResult::Failed;  // `History` is on another disk that took no copy: keep it
    if (platform::DeleteFile(path)) {
        m_bMailUnsynced = true;
        NoteLeftMail(name);
        Changed();
        return ArchiveResult::Deleted;
    }
    return ArchiveResult::Failed;
}

void MailStore::Changed()
{
    if (m_changeNotice)
        m_changeNotice();
}

void MailStore::SyncArchived()
{
    // The files have left `Mail` either way; a failed sync only makes that less certain to
    // survive a power cut (the message would be back in `Mail`, not lost).
    const bool synced = (!m_bHistoryUnsynced || platform::SyncDirectory(kHistoryDir)) &&
                        (!m_bMailUnsynced || platform::SyncDirectory(kMailDir));
    if (!synced)
        std::fprintf(stderr, "Mailnook: archived messages may not survive a power cut (directory sync failed)\n");
    m_bHistoryUnsynced = m_bMailUnsynced = false;
}

std::optional<int> MailStore::PendingCount()
{
    const auto count = m_pendingFiles.Count();
    // A `Mail` read afresh may be another directory than the one whose handle is open (moved
    // away and made again): the next spool file goes into the one there is now.
    if (m_pendingFiles.TakeReread())
        m_mailDir.Reset();
    if (!count)
        return std::nullopt;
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

bool MailStore::DeleteSpoolFile(const std::string& spoolPath)
{
    if (!platform::DeleteFile(spoolPath))
        return false;
    NoteLeftMail(NameOf(spoolPath));
    return true;
}

std::optional<std::uint64_t> MailStore::MessageSize(std::string_view name) const
{
    if (!IsEntryName(name))
        return std::nullopt;
    const platform::Result<std::uint64_t> size = platform::FileSize(MessagePath(name));
    if (!size)
        return std::nullopt;
    return *size;
}

void MailStore::Reset()
{
    m_mailDir.Reset();
    m_spoolNumbers.Reset();
    m_pendingFiles.Reset();
}

}  // namespace mail
