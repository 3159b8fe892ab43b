/*
 * Looks a field up in a GMime header list and turns its raw text into one line, leaving encoded
 * words as they are.
 */
#include "imap/RawHeaderValue.h"

#include <algorithm>

namespace imap {

GMimeHeaderList* HeadersOf(GMimeObject* object)
{
    return object ? g_mime_object_get_header_list(object) : nullptr;
}

std::optional<std::string> RawValue(GMimeHeaderList* list, const char* name)
{
    GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    if (!header)
        return std::nullopt;
    const char* raw = g_mime_header_get_raw_value(header);
    std::string value;
    for (const char* p = raw ? raw : ""; *p; ++p) {
        if (*p == '\r')
            continue;
        // A line end with a blank after it is a fold: "a\r\n\tb" gives "a b". One blank is taken
        // with it, so further ones stay; other line ends vanish.
        if (*p == '\n') {
            if (p[1] == ' ' || p[1] == '\t') {
                value += ' ';
                ++p;
            }
            continue;
        }
        value += *p;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.back()))
        value.pop_back();
    const auto first = std::find_if_not(value.begin(), value.end(), blank);
    value.erase(value.begin(), first);
    return value;
}

}  // namespace imap
