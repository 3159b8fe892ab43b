// Header values as a person reads them: encoded words (RFC 2047) decoded to UTF-8, by GMime.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// An unstructured value such as Subject, decoded; text in no known encoding is taken as it is
// where it is UTF-8, else converted from the charset GMime guesses for it.
std::string DecodeHeaderText(std::string_view raw);

// Who a From value names: the first address's display name, decoded, or the address itself
// when it has none; the decoded value as a whole when it is no address list.
std::string SenderName(std::string_view rawFrom);

}  // namespace mail
