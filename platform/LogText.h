// The text of one log: the lines of bytes appended to it, bounded in lines and in bytes so that
// a long run stays flat in memory whatever it logs. CR LF, a lone CR and a lone LF each end a
// line; the last line is always open (an empty log is one empty line, one entry ending in CR LF
// makes two lines). Lines are numbered from the first ever appended, so a number keeps naming
// the same line while older ones are dropped.
//
// Storage is a queue of blocks of whole lines, each allocated once and reused: appending a line
// copies its bytes into the newest block and allocates nothing, and the bounds drop the oldest
// block at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bounds hold after every append; the oldest lines go a block (at most blockLines lines,
// blockBytes bytes) at a time, so a full log holds a little less than either. The defaults are
// the log window's.
struct LogTextLimits {
    std::size_t maxLines = 10'000;
    std::size_t maxBytes = 8 * 1024 * 1024;
    std::size_t blockLines = 1024;
    std::size_t blockBytes = 64 * 1024;
    // A line is kept up to this many bytes; the rest of it is left out and the marker follows.
    std::size_t maxLineBytes = 4096;
};

class LogText {
public:
    static constexpr std::size_t kMaxLines = LogTextLimits{}.maxLines;
    static constexpr std::size_t kMaxBytes = LogTextLimits{}.maxBytes;
    static constexpr std::size_t kBlockLines = LogTextLimits{}.blockLines;
    static constexpr std::size_t kBlockBytes = LogTextLimits{}.blockBytes;
    static constexpr std::size_t kMaxLineBytes = LogTextLimits{}.maxLineBytes;
    static constexpr std::string_view kCutMarker = " [... line cut]";

    // Throws std::invalid_argument for limits that cannot hold: a block must fit within the
    // bounds (or the newest block alone would break them) and a cut line must fit a block.
    explicit LogText(const LogTextLimits& limits = {});

    // Appends the pieces one after the other, as if they were one text.
    void Append(std::string_view bytes);
    void Append(std::initializer_list<std::string_view> pieces);
    void Clear();

    // Lines kept: [FirstLine(), EndLine()); the last of them is the open line.
    std::uint64_t FirstLine() const { return m_blocks.front().firstLine; }
    std::uint64_t EndLine() const;
    std::size_t LineCount() const { return static_cast<std::size_t>(EndLine() - FirstLine()); }
    // The bytes of a kept line, without its line break; valid until the next append or clear.
    std::string_view Line(std::uint64_t number) const;
    // The bytes of every kept line, line breaks not counted.
    std::size_t ByteCount() const { return m_nBytes; }

private:
    struct Block {
        std::uint64_t firstLine = 0;
        std::string bytes;                 // the lines' bytes back to back
        std::vector<std::uint32_t> starts;  // where each line starts in `bytes`
    };

    void AppendPiece(std::string_view bytes);
    void AddToOpenLine(std::string_view bytes);
    void EndOpenLine();
    // Starts a block whose first line is the open line, moving its bytes from the newest block.
    void MoveOpenLineToNewBlock();
    Block TakeBlock(std::uint64_t firstLine);
    void DropOldBlocks();
    std::size_t OpenLineSize() const;

    LogTextLimits m_limits;
    std::deque<Block> m_blocks;  // never empty; the open line is the last of the newest
    Block m_spare;               // the last block dropped, kept for its allocations
    std::size_t m_nBytes = 0;
    bool m_bOpenLineCut = false;
    // A CR at the end of one append and an LF at the start of the next are one line break.
    bool m_bEndsInCR = false;
};

}  // namespace platform
