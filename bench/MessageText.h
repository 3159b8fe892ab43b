// The benchmark's messages: a few header lines, an empty line and lines of printable text, so
// that every server handles the same bytes whatever form it stores them in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

// A message that is exactly `wireSize` bytes (or only its header lines when that is less) when
// each line ends with CR LF, written with
// `lineEnd` after each line ("\r\n" for the wire and our store, "\n" for a maildir). No line
// starts with a dot, so the dot-stuffed and the stored forms have the same length.
std::string MakeMessage(std::size_t wireSize, unsigned serial, std::string_view lineEnd = "\r\n");

}  // namespace bench
