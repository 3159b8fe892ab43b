#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mail {

// The command word of a protocol line: its first four characters (all of it when shorter),
// upper-cased. Only these count, so "HELOX" is HELO and "rcpt" is RCPT.
std::string CommandWord(std::string_view line);

// The words of a line, separated by blanks (spaces and tabs), after its first `skip` words.
std::vector<std::string_view> WordsAfter(std::string_view line, std::size_t skip);

}  // namespace mail
