// Base64 as SMTP AUTH sends it (RFC 4648, with padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mail {

// The bytes `text` encodes; nothing when it is not whole base64 (a length that is not a multiple
// of four, a character outside the alphabet, padding anywhere but at the end).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace mail
