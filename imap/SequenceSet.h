// Sequence sets as commands give them ("1:4,7,9:*"), for message numbers or UIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace imap {

// A set with "*" given its value: ascending ranges that neither overlap nor touch, so a test for
// one number is a binary search, however many ranges the client wrote.
class ResolvedSet {
public:
    using Range = std::pair<std::uint32_t, std::uint32_t>;  // first and last, both within
    explicit ResolvedSet(std::vector<Range> ranges);
    bool Contains(std::uint32_t number) const;
    const std::vector<Range>& Ranges() const { return m_ranges; }

private:
    std::vector<Range> m_ranges;
};

class SequenceSet {
public:
    // Nothing when the text is no sequence set; "$" is not supported.
    static std::optional<SequenceSet> Parse(std::string_view text);

    // The set with "*" standing for `largest` (the message count or the highest UID). A range is
    // taken in either order: "5:2" is "2:5", and "9:*" holds `largest` even when `largest` is
    // below 9.
    ResolvedSet Resolve(std::uint32_t largest) const;

private:
    static constexpr std::uint32_t kStar = 0;  // no message number or UID is 0
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_ranges;
};

}  // namespace imap
