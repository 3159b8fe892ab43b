// IMAP strings in responses: a quoted string where the text allows one, a literal otherwise, and
// NIL for what is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace imap {

// Appends `text` as a quoted string ("a \"b\" c") when it holds only 7-bit characters other than
// NUL, CR and LF, and few quotes and backslashes; as a literal ({n} CR LF and the bytes) otherwise.
void AppendString(std::string& out, std::string_view text);

// The same, or NIL when there is no text.
void AppendNString(std::string& out, std::optional<std::string_view> text);

std::string Quote(std::string_view text);

}  // namespace imap
