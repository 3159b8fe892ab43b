// Bytes that wait to be sent, taken from the front. A partial take only moves an offset; the
// bytes left are moved to the front when more than half of the storage has been taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace net {

class ByteQueue {
public:
    void Append(const char* data, std::size_t size)
    {
        if (m_taken > 0 && m_taken >= m_bytes.size() / 2) {
            m_bytes.erase(0, m_taken);
            m_taken = 0;
        }
        m_bytes.append(data, size);
    }
    std::string_view Front() const { return std::string_view(m_bytes).substr(m_taken); }
    void Consume(std::size_t size)
    {
        m_taken += size;
        if (m_taken < m_bytes.size())
            return;
        m_taken = 0;
        m_bytes.clear();
        // One long reply must not keep its storage for the rest of the connection.
        if (m_bytes.capacity() > kKeptCapacity)
            m_bytes.shrink_to_fit();
    }
    std::size_t Size() const { return m_bytes.size() - m_taken; }
    bool IsEmpty() const { return Size() == 0; }

private:
    static constexpr std::size_t kKeptCapacity = 1024 * 1024;

    std::string m_bytes;
    std::size_t m_taken = 0;
};

}  // namespace net
