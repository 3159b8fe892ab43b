/*
 * Feed handles a block piece by piece up to each LF, and the fields carry the position across
 * calls, so blocks may be split anywhere. Nothing resets them, so each message needs its own
 * object.
 */
#include "mail/DotStuffer.h"

namespace mail {

DotStuffer::DotStuffer(std::optional<std::size_t> bodyLineLimit) : m_bodyLineLimit(bodyLineLimit) {}

bool DotStuffer::Feed(std::string_view block, std::string& out)
{
    out.reserve(out.size() + block.size() + 8);
    while (!block.empty()) {
        if (m_atLineStart) {
            // Tested only when another line begins: with limit 0 the header and its empty line
            // pass, and the first body byte stops the output.
            if (m_inBody && m_bodyLineLimit && m_bodyLines >= *m_bodyLineLimit)
                m_done = true;
            if (m_done)
                return false;
            if (block.front() == '.')
                out += '.';
            m_atLineStart = false;
            m_lineLength = 0;
        }
        const auto lf = block.find('\n');
        const std::size_t take = lf == std::string_view::npos ? block.size() : lf + 1;
        out.append(block.data(), take);
        m_lineLength += take;
        // For blocks "a\r" and "\n" the CR is found in m_lastByte, so this must run before that
        // field is updated.
        const char beforeLf = lf == std::string_view::npos ? 0 : (lf > 0 ? block[lf - 1] : m_lastByte);
        m_lastByte = block[take - 1];
        block.remove_prefix(take);
        m_endsWithCrLf = lf != std::string_view::npos && beforeLf == '\r';
        if (lf == std::string_view::npos)
            break;
        // A line of only CR LF (or a bare LF) ends the header.
        const bool emptyLine = m_lineLength == 1 || (m_lineLength == 2 && beforeLf == '\r');
        if (m_inBody)
            ++m_bodyLines;
        else if (emptyLine)
            m_inBody = true;
        m_atLineStart = true;
    }
    return !m_done;
}

std::string_view DotStuffer::LineEndBeforeTerminator() const
{
    return m_endsWithCrLf ? std::string_view() : std::string_view("\r\n");
}

}  // namespace mail
