// The plain name rule for recipient and user names.
#pragma once

#include <string_view>

namespace mail {

// Longest name that still fits a file name behind the longest message prefix "SMPxxxx.".
constexpr std::size_t kMaxPlainNameLength = 255 - 8;

// True when the name can become part of a file name in the mail store: it holds none of
// \ / : * ? and no zero byte, and is short enough for a message file name. The empty name is plain.
bool IsPlainName(std::string_view name);

}  // namespace mail
