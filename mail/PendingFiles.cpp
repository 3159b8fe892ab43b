#include "mail/PendingFiles.h"

#include "mail/MailStore.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"

namespace mail {

platform::Result<std::size_t> PendingFiles::Count()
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

// Each Reread may start a new descriptor, so the loop's watch follows the one there is now. A
// watch that lost track is replaced by a fresh read, which follows the new descriptor; a `Mail`
// that cannot be read leaves nothing to follow until the next count; the notice that goes out
// then has whoever counts next hear why.
void PendingFiles::Follow()
{
    if (m_changeNotice && m_watch.IsActive())
        m_readable.Watch(m_watch.Fd(), [this] { static_cast<void>(Count()); });
    else
        m_readable.Reset();
}

void PendingFiles::Changed()
{
    if (m_changeNotice && !m_notice.IsPending())
        m_notice.Start(std::chrono::milliseconds(0), [this] {
            if (m_changeNotice)
                m_changeNotice();
        });
}

void PendingFiles::StoreChanged()
{
    if (!m_watch.IsActive())
        Changed();
}

// The watch starts before the read, so a change made while reading is both seen or not by the
// read and queued as an event; applying it to the set later gives the right result either way.
// Without inotify (limits reached) every count reads the directory: slower, still right.
platform::Result<std::size_t> PendingFiles::Reread()
{
    // The first read tells nobody anything new; a later one may find what the watch missed.
    const std::unordered_set<std::string> before = std::exchange(m_files, {});
    const View viewBefore = m_view;
    m_reread = true;
    const bool watching = static_cast<bool>(m_watch.Start(kMailDir));
    const auto entries = platform::ReadDirectory(kMailDir);
    if (!entries) {
        m_watch.Stop();
        Follow();
        m_view = View::Unreadable;
        if (viewBefore == View::Read)
            Changed();
        return entries.Error();
    }
    for (const platform::DirEntry& entry : *entries)
        if (entry.isRegular && !MailStore::IsSpoolFileName(entry.name))
            m_files.insert(entry.name);
    m_view = View::Read;
    if (viewBefore == View::Unreadable || (viewBefore == View::Read && m_files != before))
        Changed();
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
    const bool changed = regular ? m_files.insert(change.name).second : m_files.erase(change.name) > 0;
    if (changed)
        Changed();
}

void PendingFiles::Reset()
{
    m_watch.Stop();
    m_readable.Reset();
    m_notice.Stop();
    m_files.clear();
    m_view = View::None;
}

}  // namespace mail
