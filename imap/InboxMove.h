// RENAME INBOX: the messages of INBOX move into the new mailbox of that name a slice at a time,
// so a large INBOX never holds a session, nor the others sharing its loop, for long. Each message
// is copied before its file leaves `Mail`: a crash leaves it in both mailboxes, never in neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imap/Mailbox.h"
#include "platform/Failure.h"

namespace imap {

class Mailboxes;

class InboxMove {
public:
    // Moves the messages of `inbox` up to UID `last` (those there when the rename began: mail
    // that comes meanwhile stays in INBOX) into `target`; `boxes` hears of it at the end.
    InboxMove(Mailboxes& boxes, std::shared_ptr<Mailbox> inbox, std::shared_ptr<Mailbox> target, std::uint32_t last);

    // Moves the next messages: `count` of them, or fewer once their bytes reach `bytes`. True
    // when none is left to move.
    platform::Result<bool> Step(std::size_t count, std::uint64_t bytes);

private:
    bool Done() const;

    Mailboxes& m_boxes;
    std::shared_ptr<Mailbox> m_inbox;
    std::shared_ptr<Mailbox> m_target;
    std::uint32_t m_last;
};

}  // namespace imap
