/*
 * Streams a message into a spool file, then hands that file to the mailbox. The steps share
 * m_status: once it holds a failure, Write does nothing and Finish returns that failure. While
 * m_path is set, the file is still this object's to delete, in Fail or the destructor.
 */
#include "imap/AppendSpool.h"

#include <fcntl.h>

#include "platform/FileSystem.h"

namespace imap {

AppendSpool::AppendSpool(Mailboxes& mailboxes, const std::string& user, const std::string& mailbox)
{
    platform::Result<std::shared_ptr<Mailbox>> opened = mailboxes.Open(user, mailbox);
    if (!opened) {
        m_status = opened.Error();
        return;
    }
    m_box = *opened;
    platform::Result<std::string> reserved = m_box->ReserveSpool();
    if (!reserved) {
        m_status = reserved.Error();
        return;
    }
    m_path = *reserved;
    // Without O_CREAT this relies on ReserveSpool having made the file; O_NOFOLLOW refuses a
    // symbolic link in its place.
    m_fd = platform::UniqueFd(::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!m_fd)
        Fail(platform::Failure::FromErrno());
}

AppendSpool::~AppendSpool()
{
    m_fd.Reset();
    if (!m_path.empty())
        (void)platform::DeleteFile(m_path);
}

void AppendSpool::Fail(platform::Failure failure)
{
    m_status = std::move(failure);
    m_fd.Reset();
    if (!m_path.empty())
        (void)platform::DeleteFile(m_path);
    m_path.clear();
}

void AppendSpool::Write(std::string_view bytes)
{
    if (!m_status || bytes.empty())
        return;
    if (platform::Result<void> written = platform::WriteAll(m_fd.Get(), bytes.data(), bytes.size()); !written)
        Fail(written.Error());
}

platform::Result<std::uint32_t> AppendSpool::Finish(std::uint8_t flags, const std::vector<std::string>& keywords,
                                                    std::time_t date)
{
    if (!m_status)
        return m_status.Error();
    // Sync and close come before AddSpooled, so an error they report keeps the message out of the
    // mailbox.
    if (platform::Result<void> synced = platform::SyncFile(m_fd.Get()); !synced) {
        Fail(synced.Error());
        return m_status.Error();
    }
    if (platform::Result<void> closed = m_fd.Close(); !closed) {
        Fail(closed.Error());
        return m_status.Error();
    }
    std::uint64_t keywordBits = 0;
    // Bits 0 and 3 give 1 | 8 = 9; a keyword without a bit is left out.
    for (const std::string& keyword : keywords)
        if (const auto bit = m_box->KeywordBit(keyword))
            keywordBits |= std::uint64_t{1} << *bit;
    platform::Result<std::uint32_t> uid = m_box->AddSpooled(m_path, flags, keywordBits, date);
    // If AddSpooled fails and the file remains, m_path stays set and the destructor deletes it.
    if (uid || !platform::EntryExists(m_path))
        m_path.clear();  // put in, or gone with the failure
    return uid;
}

}  // namespace imap
