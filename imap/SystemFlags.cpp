/*
 * Turns flag names into bits by their place in kSystemFlagNames and checks which names may serve
 * as keywords.
 */
#include "imap/SystemFlags.h"

#include <algorithm>
#include <iterator>

#include "imap/UidList.h"
#include "mail/AsciiCase.h"

namespace imap {

static_assert(kSeen == 1 && kAnswered == 2 && kFlagged == 4 && kDeleted == 8 && kDraft == 16,
              "kSystemFlagNames follows the bits of Flag");

std::optional<std::uint8_t> SystemFlag(std::string_view name)
{
    // The index is the bit number: "\flagged" matches entry 2 and gives 1 << 2 = 4.
    for (std::size_t i = 0; i < std::size(kSystemFlagNames); ++i)
        if (mail::EqualsIgnoringAsciiCase(name, kSystemFlagNames[i]))
            return static_cast<std::uint8_t>(1u << i);
    return std::nullopt;
}

bool IsKeyword(std::string_view name)
{
    constexpr std::string_view kSpecials = "(){ %*\"]\\";
    return !name.empty() && name.size() <= kMaxKeywordLength && std::ranges::all_of(name, [&](char c) {
        // Unsigned, so that bytes from 0x80 up compare as large values and fail the upper bound.
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && kSpecials.find(c) == std::string_view::npos;
    });
}

}  // namespace imap
