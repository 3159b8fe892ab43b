// The parameters of a Content-Type or Content-Disposition value as BODYSTRUCTURE lists them:
// names and values as the message has them, only the pieces of a value split by RFC 2231
// ("name*0", "name*1") joined. GMime would also decode charset-tagged values ("name*="), which
// a client expects to get as they are and decode itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imap {

using MimeParams = std::vector<std::pair<std::string, std::string>>;

// The parameters after the first ";" of `value` ("text/plain; charset=utf-8").
MimeParams ReadMimeParams(std::string_view value);

}  // namespace imap
