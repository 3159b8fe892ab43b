// The system flags by name, in the order of their bits (see Flag in imap/UidList.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace imap {

inline constexpr const char* kSystemFlagNames[] = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft"};

// The bit of a system flag named in any letter case; none for \Recent, keywords and unknown names.
std::optional<std::uint8_t> SystemFlag(std::string_view name);

}  // namespace imap
