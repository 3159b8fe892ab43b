// What an IMAP connection still has to hand to its socket once the socket's queue has room:
// response text, and the byte ranges of message files that FETCH answers with. A range is read
// from its file only when it goes out, so a FETCH of a message of any size costs a block of
// memory, not the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "imap/Section.h"
#include "platform/UniqueFd.h"

namespace net {
class CConnection;
}

namespace imapnet {

class PendingOutput {
public:
    bool IsEmpty() const { return m_items.empty(); }
    void AddText(std::string_view text);
    void AddSection(const std::string& path, const imap::SectionBytes& bytes);

    enum class Outcome {
        Drained,     // everything was handed to the connection
        Waiting,     // the connection's queue is above the low mark, or this turn's share is done
        ReadFailed,  // a file could not be read, or ended before its range did
        SendFailed,
    };
    // Hands items to the connection while its queue stays at or below `lowMark`, reading at most
    // `perTurn` bytes of files in one call.
    Outcome Pump(net::CConnection& connection, std::size_t lowMark, std::size_t perTurn);

private:
    struct Item {
        std::string text;                   // text, or the path of the file of the range
        bool isRange = false;
        std::uint64_t offset = 0, left = 0;  // of a range
    };

    std::deque<Item> m_items;
    std::string m_openPath;  // the file m_file reads
    platform::UniqueFd m_file;
    std::string m_block;
};

}  // namespace imapnet
