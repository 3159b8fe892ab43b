#include "platform/LogText.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace platform {

namespace {

bool CanHold(const LogTextLimits& limits)
{
    // The subtraction cannot wrap because maxLineBytes <= blockBytes is tested before it. The
    // 32-bit bound is there because line starts are stored as uint32_t.
    return limits.blockLines >= 1 && limits.blockLines <= limits.maxLines &&
           limits.maxLineBytes <= limits.blockBytes &&
           limits.blockBytes - limits.maxLineBytes >= LogText::kCutMarker.size() &&
           limits.blockBytes <= limits.maxBytes &&
           limits.blockBytes <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

LogText::LogText(const LogTextLimits& limits)
    : m_limits(limits)
{
    if (!CanHold(limits))
        throw std::invalid_argument("log text limits that cannot hold");
    m_blocks.push_back(TakeBlock(0));
}

namespace {

// The first `byte` in [from, to), or to.
const char* FindByte(const char* from, const char* to, char byte)
{
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(to - from));
    return found != nullptr ? static_cast<const char*>(found) : to;
}

}  // namespace

void LogText::Append(std::string_view bytes)
{
    AppendPiece(bytes);
    DropOldBlocks();
}

void LogText::Append(std::initializer_list<std::string_view> pieces)
{
    for (std::string_view piece : pieces)
        AppendPiece(piece);
    DropOldBlocks();
}

void LogText::AppendPiece(std::string_view bytes)
{
    if (bytes.empty())
        return;
    const char* from = bytes.data();
    const char* const end = from + bytes.size();
    if (m_bEndsInCR && *from == '\n')
        ++from;
    // The next LF is looked for once and kept until a line break passes it, and a CR only up
    // to it, so every byte is looked at a bounded number of times: looking through the rest of
    // the text for an LF at every CR made a text of lone CRs quadratic.
    const char* lf = FindByte(from, end, '\n');
    while (true) {
        if (lf < from)
            lf = FindByte(from, end, '\n');
        const char* const lineBreak = FindByte(from, lf, '\r');
        if (lineBreak == end)
            break;
        AddToOpenLine(std::string_view(from, static_cast<std::size_t>(lineBreak - from)));
        EndOpenLine();
        from = lineBreak + 1;
        if (*lineBreak == '\r' && from != end && *from == '\n')
            ++from;
    }
    AddToOpenLine(std::string_view(from, static_cast<std::size_t>(end - from)));
    m_bEndsInCR = bytes.back() == '\r';
}

void LogText::Clear()
{
    // Read while the blocks still exist, since EndLine looks at the newest one.
    const std::uint64_t next = EndLine();
    while (!m_blocks.empty()) {
        m_spare = std::move(m_blocks.front());
        m_blocks.pop_front();
    }
    // Numbers go on from where they were, so a number held from before names no new line.
    m_blocks.push_back(TakeBlock(next));
    m_nBytes = 0;
    m_bOpenLineCut = false;
    m_bEndsInCR = false;
}

std::uint64_t LogText::EndLine() const
{
    const Block& newest = m_blocks.back();
    return newest.firstLine + newest.starts.size();
}

std::string_view LogText::Line(std::uint64_t number) const
{
    if (number < FirstLine() || number >= EndLine())
        return {};
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), number,
                                        [](std::uint64_t n, const Block& block) { return n < block.firstLine; });
    const Block& block = *(after - 1);
    const std::size_t index = static_cast<std::size_t>(number - block.firstLine);
    const std::size_t start = block.starts[index];
    const std::size_t end = index + 1 < block.starts.size() ? block.starts[index + 1] : block.bytes.size();
    return std::string_view(block.bytes).substr(start, end - start);
}

std::size_t LogText::OpenLineSize() const
{
    const Block& newest = m_blocks.back();
    return newest.bytes.size() - newest.starts.back();
}

void LogText::AddToOpenLine(std::string_view bytes)
{
    if (bytes.empty() || m_bOpenLineCut)
        return;
    // The subtraction cannot wrap: an uncut line has at most maxLineBytes bytes, and a cut one
    // returned above. With a limit of 4096 and 4000 bytes open, 200 more keep 96 and add 111 with
    // the 15-byte marker.
    const std::size_t kept = std::min(bytes.size(), m_limits.maxLineBytes - OpenLineSize());
    const bool cut = kept < bytes.size();
    const std::size_t adding = kept + (cut ? kCutMarker.size() : 0);
    if (m_blocks.back().bytes.size() + adding > m_limits.blockBytes)
        MoveOpenLineToNewBlock();
    // Taken only now, because the move above may have made another block the newest.
    Block& newest = m_blocks.back();
    newest.bytes.append(bytes.data(), kept);
    if (cut) {
        newest.bytes.append(kCutMarker);
        m_bOpenLineCut = true;
    }
    m_nBytes += adding;
}

void LogText::EndOpenLine()
{
    m_bOpenLineCut = false;
    Block& newest = m_blocks.back();
    if (newest.starts.size() < m_limits.blockLines && newest.bytes.size() < m_limits.blockBytes) {
        newest.starts.push_back(static_cast<std::uint32_t>(newest.bytes.size()));
        return;
    }
    m_blocks.push_back(TakeBlock(newest.firstLine + newest.starts.size()));
    DropOldBlocks();
}

void LogText::MoveOpenLineToNewBlock()
{
    Block& newest = m_blocks.back();
    // A line never outgrows a block, so the open line that does not fit has others before it.
    assert(newest.starts.size() > 1);
    const std::size_t openStart = newest.starts.back();
    Block next = TakeBlock(newest.firstLine + newest.starts.size() - 1);
    next.bytes.append(newest.bytes, openStart);
    newest.bytes.resize(openStart);
    newest.starts.pop_back();
    m_blocks.push_back(std::move(next));
    DropOldBlocks();
}

LogText::Block LogText::TakeBlock(std::uint64_t firstLine)
{
    Block block = std::move(m_spare);
    // A moved-from block has unspecified contents, so the spare is reset to an empty one.
    m_spare = Block{};
    block.bytes.clear();
    block.starts.clear();
    // Allocates only for a fresh block; clear() left a reused one its capacity.
    block.bytes.reserve(m_limits.blockBytes);
    block.starts.reserve(m_limits.blockLines);
    block.firstLine = firstLine;
    block.starts.push_back(0);
    return block;
}

// Also called each time a block starts, not only after an append: one long append of short lines
// would otherwise hold a block for every thousand of its lines until its end (some 70 MiB for
// 1 MiB of lone CRs), where now the spare block of the one dropped is reused. The lines and bytes
// only grow during an append, so what goes early would have gone at its end as well.
void LogText::DropOldBlocks()
{
    // The newest block stays because it holds the open line, and CanHold ensures that one block
    // alone is within both bounds.
    while (m_blocks.size() > 1 && (LineCount() > m_limits.maxLines || m_nBytes > m_limits.maxBytes)) {
        m_nBytes -= m_blocks.front().bytes.size();
        m_spare = std::move(m_blocks.front());
        m_blocks.pop_front();
    }
}

}  // namespace platform
