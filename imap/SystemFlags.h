// The system flags by name, in the order of their bits (see Flag in imap/UidList.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace imap {

inline constexpr const char* kSystemFlagNames[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft"};

// The bit of a system flag named in any letter case; none for \Recent, keywords and unknown names.
std::optional<std::uint8_t> SystemFlag(std::string_view name);

// The longest keyword a client may set; real ones ($Forwarded, $MDNSent, $label1) are short.
constexpr std::size_t kMaxKeywordLength = 255;

// True when `name` can be a keyword: an IMAP atom (no space, control, 8-bit byte, parenthesis,
// brace, quote, backslash, "%", "*" or "]") of at most kMaxKeywordLength bytes. Such a name goes
// into responses and UID lists as it is.
bool IsKeyword(std::string_view name);

}  // namespace imap
