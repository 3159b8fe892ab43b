#include "mail/PendingFiles.h"

#include "mail/MailStore.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"

namespace mail {

std::optional<std::size_t> PendingFiles::Count()
{
    if (m_watch.IsActive()) {
        if (const auto changes = m_watch.TakeChanges()) {
            for (const platform::DirectoryChange& change : *changes)
                Apply(change);
            return m_files.size();
        }
    }
    return Reread();
}

void PendingFiles::SetChangeNotice(std::function<void()> notice)
{
    m_changeNotice = std::move(notice);
    Follow();
}

// Each Reread may start a new descriptor, so the loop's watch follows the one there is now.
void PendingFiles::Follow()
{
    if (m_changeNotice && m_watch.IsActive())
        m_readable.Watch(m_watch.Fd(), [this] { OnWatchReadable(); });
    else
        m_readable.Reset();
}

void PendingFiles::OnWatchReadable()
{
    // A watch that lost track is replaced by a fresh read, which follows the new descriptor; a
    // `Mail` that cannot be read leaves nothing to follow until the next count.
    Count();
    if (m_changeNotice)
        m_changeNotice();
}

// The watch starts before the read, so a change made while reading is both seen or not by the
// read and queued as an event; applying it to the set later gives the right result either way.
// Without inotify (limits reached) every count reads the directory: slower, still right.
std::optional<std::size_t> PendingFiles::Reread()
{
    m_files.clear();
    m_reread = true;
    const bool watching = static_cast<bool>(m_watch.Start(kMailDir));
    const auto entries = platform::ReadDirectory(kMailDir);
    if (!entries) {
        m_watch.Stop();
        Follow();
        return std::nullopt;
    }
    for (const platform::DirEntry& entry : *entries)
        if (entry.isRegular && !MailStore::IsSpoolFileName(entry.name))
            m_files.insert(entry.name);
    if (!watching)
        m_watch.Stop();
    Follow();
    return m_files.size();
}

void PendingFiles::Apply(const platform::DirectoryChange& change)
{
    if (change.isDirectory)
        return;
    // A set, not a counter: a file renamed onto an existing name brings only a "moved in" event
    // for a name that is already there, and must not count twice. Only regular files count, and
    // an added name is looked at as it is now: something else moved onto a message's name takes
    // it out of the count. Spool files are no messages and never enter the set.
    if (MailStore::IsSpoolFileName(change.name))
        return;
    const bool regular = change.kind == platform::DirectoryChange::Kind::Added &&
                         platform::IsRegularFile(std::string(kMailDir) + "/" + change.name);
    if (regular)
        m_files.insert(change.name);
    else
        m_files.erase(change.name);
}

void PendingFiles::Reset()
{
    m_watch.Stop();
    m_readable.Reset();
    m_files.clear();
}

}  // namespace mail
