// A section of a message as FETCH BODY[...] names it, and the bytes it stands for: ranges of the
// message file (so a section of any size is sent from the file, never copied into memory) and
// the few bytes made here, such as the blank line that closes HEADER.FIELDS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace imap {

struct SectionSelector {
    enum class Kind { Body, Header, HeaderFields, HeaderFieldsNot, Text, Mime };

    std::vector<unsigned> part;       // "1.2" gives {1, 2}; empty for the whole message
    Kind kind = Kind::Body;
    std::vector<std::string> fields;  // HEADER.FIELDS (.NOT): the names, as given
};

// Reads what stands between the brackets of BODY[...]: "", "1.2", "HEADER", "2.MIME",
// "1.HEADER.FIELDS (From To)", "TEXT". Letter case of the keywords and names is ignored.
// Nothing when the text is no section.
std::optional<SectionSelector> ParseSectionSelector(std::string_view text);

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class SectionBytes {
public:
    using Piece = std::variant<ByteRange, std::string>;

    void AddRange(std::uint64_t offset, std::uint64_t length);
    void AddText(std::string text);

    const std::vector<Piece>& Pieces() const { return m_pieces; }
    std::uint64_t Size() const { return m_size; }

    // The partial <origin.count>: at most `count` bytes from `origin` on (none past the end).
    SectionBytes Slice(std::uint64_t origin, std::uint64_t count) const;

private:
    std::vector<Piece> m_pieces;
    std::uint64_t m_size = 0;
};

}  // namespace imap
