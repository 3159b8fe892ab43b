#include "net/LineBuffer.h"

#include <cassert>
#include <cstring>

namespace net {

char* LineBuffer::PrepareAppend(std::size_t size)
{
    // Move the unconsumed rest to the front once it is less than half the storage, so that the
    // storage does not grow with the total received and each byte is moved a bounded number of times.
    if (m_start > 0 && m_start >= m_data.size() / 2) {
        m_data.erase(0, m_start);
        m_start = 0;
    }
    const std::size_t old = m_data.size();
    m_data.resize(old + size);
    m_reserved = size;
    return m_data.data() + old;
}

void LineBuffer::Commit(std::size_t filled)
{
    assert(filled <= m_reserved);
    m_data.resize(m_data.size() - m_reserved + filled);
    m_reserved = 0;
}

void LineBuffer::Append(std::string_view bytes)
{
    std::memcpy(PrepareAppend(bytes.size()), bytes.data(), bytes.size());
    Commit(bytes.size());
}

std::optional<std::string_view> LineBuffer::PeekLine()
{
    const char* begin = m_data.data() + m_start;
    const std::size_t pending = PendingSize();
    // A CR at the very end may be completed by the next arrival, so the scan resumes one byte back.
    std::size_t from = m_scanned > 0 ? m_scanned - 1 : 0;
    while (from + 1 < pending) {
        const void* cr = std::memchr(begin + from, '\r', pending - from - 1);
        if (cr == nullptr)
            break;
        const std::size_t at = static_cast<const char*>(cr) - begin;
        if (begin[at + 1] == '\n') {
            m_lineLength = at;
            m_scanned = at;
            return std::string_view(begin, at);
        }
        from = at + 1;
    }
    m_scanned = pending;
    m_lineLength = std::string::npos;
    return std::nullopt;
}

void LineBuffer::ConsumeLine()
{
    assert(m_lineLength != std::string::npos);
    m_start += m_lineLength + 2;
    m_scanned = 0;
    m_lineLength = std::string::npos;
    if (m_start == m_data.size())
        Clear();
}

void LineBuffer::Clear()
{
    m_data.clear();
    m_start = 0;
    m_scanned = 0;
    m_lineLength = std::string::npos;
}

void LineBuffer::Release()
{
    Clear();
    std::string().swap(m_data);
}

}  // namespace net
