#include "imap/InboxMove.h"

#include <sys/stat.h>
#include <vector>

#include "imap/Mailboxes.h"
#include "platform/FileSystem.h"

namespace imap {

InboxMove::InboxMove(Mailboxes& boxes, std::shared_ptr<Mailbox> inbox, std::shared_ptr<Mailbox> target,
                     std::uint32_t last)
    : m_boxes(boxes), m_inbox(std::move(inbox)), m_target(std::move(target)), m_last(last)
{
}

bool InboxMove::Done() const
{
    return m_inbox->Messages().empty() || m_inbox->Messages().front().uid > m_last;
}

platform::Result<bool> InboxMove::Step(std::size_t count, std::uint64_t bytes)
{
    Mailbox& from = *m_inbox;
    Mailbox& into = *m_target;
    std::vector<std::uint32_t> leaving;  // copied, or taken meanwhile (a POP3 DELE)
    std::vector<Incoming> copies;
    std::uint64_t size = 0;
    for (const Message& message : from.Messages()) {
        if (message.uid > m_last || leaving.size() >= count || size >= bytes)
            break;
        leaving.push_back(message.uid);
        const std::string path = from.PathOf(message);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;  // nothing left to move
        size += static_cast<std::uint64_t>(info.st_size);
        copies.push_back({path, message.flags, into.KeywordsFrom(from, message.keywords), info.st_mtime});
    }
    // The slice is copied whole or not at all, and leaves INBOX only once its copies are durable.
    if (platform::Result<std::vector<std::uint32_t>> added = into.AddCopies(copies); !added)
        return added.Error();
    const Removal removed = from.Remove(leaving, false);
    const platform::Result<void> saved = from.SaveChanges();
    if (!removed.outcome)
        return removed.outcome.Error();
    if (!saved)
        return saved.Error();
    if (!Done())
        return false;
    m_boxes.StoreChanged();  // the other sessions of INBOX hear that its messages are gone
    return true;
}

}  // namespace imap
