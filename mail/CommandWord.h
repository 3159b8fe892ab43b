#pragma once

#include <string>
#include <string_view>

namespace mail {

// The command word of a protocol line: its first four characters (all of it when shorter),
// upper-cased. Only these count, so "HELOX" is HELO and "rcpt" is RCPT.
std::string CommandWord(std::string_view line);

}  // namespace mail
