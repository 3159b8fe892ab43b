// Received bytes waiting to be cut into CR LF-terminated lines. Consumed from the front and never
// rescanned, so assembling costs time in proportion to the bytes received.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace net {

class LineBuffer {
public:
    // Room for `size` more bytes at the end; Commit() says how many were filled. The room is
    // not cleared first: a read fills it.
    char* PrepareAppend(std::size_t size);
    void Commit(std::size_t filled);
    void Append(std::string_view bytes);

    // The first complete line without its CR LF, or nothing. The view is valid until the
    // buffer is changed.
    std::optional<std::string_view> PeekLine();
    // Drops the line PeekLine() returned, with its CR LF.
    void ConsumeLine();

    // Bytes waiting that hold no complete line yet (after PeekLine() found none).
    std::size_t PendingSize() const { return m_size - m_start; }
    bool IsEmpty() const { return PendingSize() == 0; }
    // Every byte waiting, whole lines or not, for a protocol that takes bytes rather than lines
    // (Clear() then drops them).
    std::string_view Pending() const { return {m_storage.get() + m_start, m_size - m_start}; }
    void Clear();
    // Clears and gives the storage back, which Clear() keeps for the next arrival.
    void Release();

private:
    static constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

    std::unique_ptr<char[]> m_storage;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;      // bytes held, consumed ones included
    std::size_t m_start = 0;     // where the unconsumed bytes begin
    std::size_t m_scanned = 0;   // bytes from m_start known to hold no CR LF
    std::size_t m_lineLength = kNoLine;  // length of the line found by PeekLine
    std::size_t m_reserved = 0;  // size of the area handed out by PrepareAppend
};

}  // namespace net
