#include "net/LineBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace net {

char* LineBuffer::PrepareAppend(std::size_t size)
{
    // Move the unconsumed rest to the front once it is less than half the storage, so that the
    // storage does not grow with the total received and each byte is moved a bounded number of times.
    if (m_start > 0 && m_start >= m_size / 2) {
        std::memmove(m_storage.get(), m_storage.get() + m_start, m_size - m_start);
        m_size -= m_start;
        m_start = 0;
    }
    // Never hands out a null pointer, not even for no room at all.
    if (m_storage == nullptr || m_size + size > m_capacity) {
        constexpr std::size_t kFirstCapacity = 4096;
        const std::size_t capacity = std::max({m_size + size, 2 * m_capacity, kFirstCapacity});
        std::unique_ptr<char[]> storage(new char[capacity]);
        if (m_size > 0)
            std::memcpy(storage.get(), m_storage.get(), m_size);
        m_storage = std::move(storage);
        m_capacity = capacity;
    }
    m_reserved = size;
    return m_storage.get() + m_size;
}

void LineBuffer::Commit(std::size_t filled)
{
    assert(filled <= m_reserved);
    m_size += filled;
    m_reserved = 0;
}

void LineBuffer::Append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::memcpy(PrepareAppend(bytes.size()), bytes.data(), bytes.size());
    Commit(bytes.size());
}

std::optional<std::string_view> LineBuffer::PeekLine()
{
    const std::size_t pending = PendingSize();
    if (pending == 0)
        return std::nullopt;
    const char* begin = m_storage.get() + m_start;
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
    m_lineLength = kNoLine;
    return std::nullopt;
}

void LineBuffer::ConsumeLine()
{
    assert(m_lineLength != kNoLine);
    m_start += m_lineLength + 2;
    m_scanned = 0;
    m_lineLength = kNoLine;
    if (m_start == m_size)
        Clear();
}

void LineBuffer::Clear()
{
    m_size = 0;
    m_start = 0;
    m_scanned = 0;
    m_lineLength = kNoLine;
}

void LineBuffer::Release()
{
    Clear();
    m_storage.reset();
    m_capacity = 0;
}

}  // namespace net
