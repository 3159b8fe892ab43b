#include "imap/SequenceSet.h"

#include <algorithm>
#include <charconv>

namespace imap {

namespace {

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t star)
{
    if (text == "*")
        return star;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '0' || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<SequenceSet> SequenceSet::Parse(std::string_view text)
{
    SequenceSet set;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t colon = item.find(':');
        const auto first = ParseNumber(item.substr(0, colon), kStar);
        const auto last = colon == std::string_view::npos ? first : ParseNumber(item.substr(colon + 1), kStar);
        if (!first || !last)
            return std::nullopt;
        set.m_ranges.emplace_back(*first, *last);
        if (comma == std::string_view::npos)
            return set;
        text.remove_prefix(comma + 1);
    }
}

bool SequenceSet::Contains(std::uint32_t number, std::uint32_t largest) const
{
    return std::ranges::any_of(m_ranges, [&](const auto& range) {
        const std::uint32_t a = range.first == kStar ? largest : range.first;
        const std::uint32_t b = range.second == kStar ? largest : range.second;
        return number >= std::min(a, b) && number <= std::max(a, b);
    });
}

}  // namespace imap
