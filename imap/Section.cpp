/*
 * Turns the text between the brackets of BODY[...] into a selector, and keeps the lists of file
 * ranges and short texts that stand for a section's bytes. Parsing eats the text from the front:
 * part numbers, then a keyword, then the field names. SectionBytes keeps its pieces in the order
 * they were added and m_size equal to the sum of their lengths; Slice builds its result through
 * the same two Add methods, so this holds for a slice too.
 */
#include "imap/Section.h"

#include <algorithm>
#include <charconv>

#include "mail/AsciiCase.h"

namespace imap {

namespace {

// Cuts `word` off the front of `text` in any letter case; without a match `text` stays as it was.
bool ConsumeWord(std::string_view& text, std::string_view word)
{
    if (text.size() < word.size() || !mail::EqualsIgnoringAsciiCase(text.substr(0, word.size()), word))
        return false;
    text.remove_prefix(word.size());
    return true;
}

// "(From To)": one or more astrings of header names; the names are atoms (a header name holds
// no blank, no parenthesis) or quoted strings.
std::optional<std::vector<std::string>> ParseFieldList(std::string_view text)
{
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::string> names;
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        std::string name;
        if (text.front() == '"') {
            std::size_t i = 1;
            // An escaped quote is part of the name; running out of text before the closing quote
            // refuses the list.
            for (; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                name += text[i];
            }
            if (i == text.size())
                return std::nullopt;
            text.remove_prefix(i + 1);
        } else {
            const std::size_t end = std::min(text.find(' '), text.size());
            name = text.substr(0, end);
            if (name.find_first_of("()\"") != std::string::npos)
                return std::nullopt;
            text.remove_prefix(end);
        }
        if (name.empty())
            return std::nullopt;
        names.push_back(std::move(name));
    }
    if (names.empty())
        return std::nullopt;
    return names;
}

}  // namespace

std::optional<SectionSelector> ParseSectionSelector(std::string_view text)
{
    SectionSelector selector;
    // "1.2.MIME" gives {1, 2} and leaves "MIME" for the keywords below. Numbers start at 1 and
    // must fit unsigned, and a dot needs something after it, so "0" and "1." are refused.
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || number == 0)
            return std::nullopt;
        selector.part.push_back(number);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty())
            return selector;
        if (text.front() != '.')
            return std::nullopt;
        text.remove_prefix(1);
        if (text.empty())
            return std::nullopt;
    }
    if (text.empty())
        return selector;
    // The forms with a field list are tried before plain HEADER, which would otherwise take their
    // first letters. MIME needs a part number in front.
    if (ConsumeWord(text, "HEADER.FIELDS.NOT "))
        selector.kind = SectionSelector::Kind::HeaderFieldsNot;
    else if (ConsumeWord(text, "HEADER.FIELDS "))
        selector.kind = SectionSelector::Kind::HeaderFields;
    else if (ConsumeWord(text, "HEADER") && text.empty())
        selector.kind = SectionSelector::Kind::Header;
    else if (ConsumeWord(text, "TEXT") && text.empty())
        selector.kind = SectionSelector::Kind::Text;
    else if (!selector.part.empty() && ConsumeWord(text, "MIME") && text.empty())
        selector.kind = SectionSelector::Kind::Mime;
    else
        return std::nullopt;
    if (selector.kind == SectionSelector::Kind::HeaderFields || selector.kind == SectionSelector::Kind::HeaderFieldsNot) {
        auto names = ParseFieldList(text);
        if (!names)
            return std::nullopt;
        selector.fields = std::move(*names);
    }
    return selector;
}

void SectionBytes::AddRange(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return;
    // Neighbouring ranges (the selected lines of a header in a row) become one read.
    if (!m_pieces.empty()) {
        // {100, 20} followed by offset 120 and length 30 becomes {100, 50}.
        if (auto* last = std::get_if<ByteRange>(&m_pieces.back()); last && last->offset + last->length == offset) {
            last->length += length;
            m_size += length;
            return;
        }
    }
    m_pieces.emplace_back(ByteRange{offset, length});
    m_size += length;
}

void SectionBytes::AddText(std::string text)
{
    if (text.empty())
        return;
    m_size += text.size();
    m_pieces.emplace_back(std::move(text));
}

SectionBytes SectionBytes::Slice(std::uint64_t origin, std::uint64_t count) const
{
    SectionBytes slice;
    std::uint64_t position = 0;
    // For a range {100, 10} followed by a two-byte text, Slice(8, 3) gives the range {108, 2} and
    // one byte of the text. `position` is where the piece starts within the section, and `skip` is
    // above 0 only in the piece where the slice begins. Origin and count are not added together,
    // so a huge count cannot overflow.
    for (const Piece& piece : m_pieces) {
        if (count == 0)
            break;
        const std::uint64_t size = std::holds_alternative<ByteRange>(piece) ? std::get<ByteRange>(piece).length
                                                                             : std::get<std::string>(piece).size();
        if (origin < position + size) {
            const std::uint64_t skip = origin > position ? origin - position : 0;
            const std::uint64_t take = std::min(size - skip, count);
            if (const auto* range = std::get_if<ByteRange>(&piece))
                slice.AddRange(range->offset + skip, take);
            else
                slice.AddText(std::get<std::string>(piece).substr(skip, take));
            count -= take;
        }
        position += size;
    }
    return slice;
}

}  // namespace imap
