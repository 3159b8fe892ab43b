// The message of one APPEND as it arrives: written straight into a spool file of the target
// mailbox, so that a message of any size is never held in memory and never copied again. The
// first write that fails is remembered (the rest of the message is read and dropped) and the
// file deleted; the file of an APPEND that is never put in is deleted too.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "imap/CommandParser.h"
#include "imap/Mailboxes.h"
#include "platform/Failure.h"
#include "platform/UniqueFd.h"

namespace imap {

class AppendSpool : public LiteralSink {
public:
    // Opens the mailbox and makes its spool file; a failure (Missing: no such mailbox) is kept
    // for Finish.
    AppendSpool(Mailboxes& mailboxes, const std::string& user, const std::string& mailbox);
    ~AppendSpool() override;
    AppendSpool(const AppendSpool&) = delete;
    AppendSpool& operator=(const AppendSpool&) = delete;

    void Write(std::string_view bytes) override;

    // Syncs the file and puts it in the mailbox with these flags and internal date: its UID.
    platform::Result<std::uint32_t> Finish(std::uint8_t flags, const std::vector<std::string>& keywords,
                                           std::time_t date);
    // The mailbox, once Finish has succeeded.
    const Mailbox& Target() const { return *m_box; }

private:
    void Fail(platform::Failure failure);

    std::shared_ptr<Mailbox> m_box;
    std::string m_path;  // the spool file while it is this object's
    platform::UniqueFd m_fd;
    platform::Result<void> m_status;
};

}  // namespace imap
