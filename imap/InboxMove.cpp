#include "imap/InboxMove.h"

#include <ctime>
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
    std::vector<std::uint32_t> copied;
    std::uint64_t size = 0;
    platform::Result<void> outcome;
    for (const Message& message : from.Messages()) {
        if (message.uid > m_last || copied.size() >= count || size >= bytes)
            break;
        const std::string path = from.PathOf(message);
        std::uint64_t keywords = 0;
        for (std::size_t k = 0; k < from.Keywords().size(); ++k)
            if (message.keywords & (std::uint64_t{1} << k))
                if (const auto bit = into.KeywordBit(from.Keywords()[k]))
                    keywords |= std::uint64_t{1} << *bit;
        struct stat info {};
        const bool there = ::lstat(path.c_str(), &info) == 0;
        size += there ? static_cast<std::uint64_t>(info.st_size) : 0;
        if (platform::Result<std::uint32_t> added =
                into.Add(path, message.flags, keywords, there ? info.st_mtime : std::time(nullptr));
            !added && platform::EntryExists(path)) {
            outcome = added.Error();
            break;
        }
        copied.push_back(message.uid);  // or taken meanwhile (a POP3 DELE): nothing left to move
    }
    // The ones copied leave INBOX even when a later one could not be copied.
    const Removal removed = from.Remove(copied, false);
    const platform::Result<void> saved = from.SaveChanges();
    if (!outcome)
        return outcome.Error();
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
