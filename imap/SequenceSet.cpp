/*
 * Reads a set such as "2:4,*" into pairs with 0 for "*", gives "*" its value later in Resolve, and
 * tests membership on sorted, merged ranges. Reading the text thus needs no knowledge of the
 * mailbox.
 */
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
    // A leading 0 is refused, so a 0 in a parsed range can mean nothing but "*". Signs, overflow
    // and trailing characters fail too.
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
        // After "1," the next item is empty, and ParseNumber refuses it.
        text.remove_prefix(comma + 1);
    }
}

ResolvedSet SequenceSet::Resolve(std::uint32_t largest) const
{
    std::vector<ResolvedSet::Range> ranges;
    ranges.reserve(m_ranges.size());
    for (const auto& [first, last] : m_ranges) {
        const std::uint32_t a = first == kStar ? largest : first;
        const std::uint32_t b = last == kStar ? largest : last;
        ranges.emplace_back(std::min(a, b), std::max(a, b));
    }
    return ResolvedSet(std::move(ranges));
}

ResolvedSet::ResolvedSet(std::vector<Range> ranges)
{
    std::ranges::sort(ranges);
    for (const Range& range : ranges) {
        // {1,4}, {5,9} and {7,12} become {1,12}: 5 touches 4, and 7 lies within. The sum is 64
        // bits wide, so a range ending at the largest 32-bit number does not wrap to 0.
        if (!m_ranges.empty() && range.first <= m_ranges.back().second + std::uint64_t{1})
            m_ranges.back().second = std::max(m_ranges.back().second, range.second);
        else
            m_ranges.push_back(range);
    }
}

bool ResolvedSet::Contains(std::uint32_t number) const
{
    // The first range that ends at or after `number`.
    const auto it = std::ranges::lower_bound(m_ranges, number, {}, &Range::second);
    // With {1,4} and {9,12}, the number 6 finds {9,12}, which starts too late.
    return it != m_ranges.end() && it->first <= number;
}

}  // namespace imap
