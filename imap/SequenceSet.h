// Sequence sets as commands give them ("1:4,7,9:*"), for message numbers or UIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace imap {

class SequenceSet {
public:
    // Nothing when the text is no sequence set; "$" is not supported.
    static std::optional<SequenceSet> Parse(std::string_view text);

    // True when `number` is in the set, "*" standing for `largest` (the message count or the
    // highest UID). A range is taken in either order: "5:2" is "2:5", and "9:*" holds `largest`
    // even when `largest` is below 9.
    bool Contains(std::uint32_t number, std::uint32_t largest) const;

private:
    static constexpr std::uint32_t kStar = 0;  // no message number or UID is 0
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_ranges;
};

}  // namespace imap
