/*
 * Picks the form of each string in one place: AppendNString and Quote both go through
 * AppendString, which scans the whole text with Quotable before it writes anything.
 */
#include "imap/ImapString.h"

#include <algorithm>

namespace imap {

namespace {

// Past a few escapes a literal is no longer than the quoted string.
constexpr std::size_t kMostEscapes = 4;

bool Quotable(std::string_view text)
{
    std::size_t escapes = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80)
            return false;
        // The fifth quote or backslash turns the text into a literal.
        if ((c == '"' || c == '\\') && ++escapes > kMostEscapes)
            return false;
    }
    return true;
}

}  // namespace

void AppendString(std::string& out, std::string_view text)
{
    if (!Quotable(text)) {
        out += '{';
        // Counts bytes, not characters: a two-byte UTF-8 letter is announced as {2}.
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
    // Text that is present but empty becomes "", not NIL.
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
