#include "imap/ImapString.h"

#include <algorithm>

namespace imap {

namespace {

bool Quotable(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80;
    });
}

}  // namespace

void AppendString(std::string& out, std::string_view text)
{
    if (!Quotable(text)) {
        out += '{';
        out += std::to_string(text.size());
        out += "}\r\n";
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void AppendNString(std::string& out, std::optional<std::string_view> text)
{
    if (text)
        AppendString(out, *text);
    else
        out += "NIL";
}

std::string Quote(std::string_view text)
{
    std::string out;
    AppendString(out, text);
    return out;
}

}  // namespace imap
