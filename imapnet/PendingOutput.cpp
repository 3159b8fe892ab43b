/*
 * Queues response text and file ranges in the order they were added and feeds them to the
 * connection piece by piece. Pump works from the front and keeps its place in a half-sent range,
 * so a later call resumes there after Waiting.
 */
#include "imapnet/PendingOutput.h"

#include <algorithm>
#include <variant>

#include "net/Connection.h"
#include "platform/FileSystem.h"

namespace imapnet {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

void PendingOutput::AddText(std::string_view text)
{
    // Text joins only a text item at the very end, so it never overtakes a range queued before it.
    if (!m_items.empty() && !m_items.back().isRange)
        m_items.back().text += text;
    else
        m_items.push_back({std::string(text)});
}

void PendingOutput::AddSection(const std::string& path, const imap::SectionBytes& bytes)
{
    for (const imap::SectionBytes::Piece& piece : bytes.Pieces()) {
        if (const auto* range = std::get_if<imap::ByteRange>(&piece)) {
            // An empty range would make Pump read zero bytes and report ReadFailed.
            if (range->length > 0)
                m_items.push_back({path, true, range->offset, range->length});
        } else {
            AddText(std::get<std::string>(piece));
        }
    }
}

PendingOutput::Outcome PendingOutput::Pump(net::CConnection& connection, std::size_t lowMark, std::size_t perTurn)
{
    std::size_t read = 0;
    while (!m_items.empty()) {
        if (connection.Queued() > lowMark || read >= perTurn)
            return Outcome::Waiting;
        Item& item = m_items.front();
        if (!item.isRange) {
            if (!connection.Send(item.text.data(), item.text.size()))
                return Outcome::SendFailed;
            m_items.pop_front();
            continue;
        }
        // The descriptor stays open between blocks and calls, until a range names another path or
        // the queue drains.
        if (!m_file || m_openPath != item.text) {
            platform::Result<platform::UniqueFd> opened = platform::OpenForReading(item.text);
            if (!opened)
                return Outcome::ReadFailed;
            m_file = std::move(*opened);
            m_openPath = item.text;
        }
        // A range of 150000 bytes goes out as 65536, 65536 and 18928.
        m_block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(item.left, kBlockSize)));
        const platform::Result<std::size_t> got = platform::ReadFileAt(m_file.Get(), m_block.data(), m_block.size(), item.offset);
        // A file cut short after its size was announced cannot be answered any more.
        if (!got || *got == 0)
            return Outcome::ReadFailed;
        if (!connection.Send(m_block.data(), *got))
            return Outcome::SendFailed;
        // A read may return less than asked, so progress follows the bytes actually got.
        read += *got;
        item.offset += *got;
        item.left -= *got;
        if (item.left == 0)
            m_items.pop_front();
    }
    m_file.Reset();
    m_openPath.clear();
    return Outcome::Drained;
}

}  // namespace imapnet
