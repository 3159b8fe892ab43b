/*
 * Cuts a header value at its semicolons into name and value pairs, in the order they stand, and
 * joins values that were split into numbered pieces. ReadMimeParams walks the text with one
 * position that the helpers move forward, and PieceOf tells whether a name is a numbered piece.
 * Pieces are gathered during the walk and joined once it is over, since they may come in any
 * order.
 */
#include "imap/MimeParams.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "mail/AsciiCase.h"

namespace imap {

namespace {

void SkipBlanks(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
}

// A token, or a quoted string without its quotes and escapes.
std::string ReadValue(std::string_view text, std::size_t& pos)
{
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            // The backslash is dropped and the character after it kept, so an escaped quote does
            // not end the string.
            if (text[pos] == '\\' && pos + 1 < text.size())
                ++pos;
            value += text[pos];
        }
        // Steps over the closing quote. When that is missing, this is one past the end, where the
        // caller's find gives npos and the walk stops.
        ++pos;
        return value;
    }
    while (pos < text.size() && text[pos] != ';' && text[pos] != ' ' && text[pos] != '\t')
        value += text[pos++];
    return value;
}

// "name*2" and "name*2*" are piece 2 of "name" and of "name*"; anything else is a name of its
// own.
std::optional<std::pair<std::string, unsigned>> PieceOf(const std::string& name)
{
    const std::size_t star = name.find('*');
    if (star == std::string::npos || star == 0)
        return std::nullopt;
    const bool encoded = name.back() == '*';
    const char* first = name.data() + star + 1;
    const char* last = name.data() + name.size() - (encoded ? 1 : 0);
    unsigned index = 0;
    const auto [end, error] = std::from_chars(first, last, index);
    // The number must reach to the end: "name*1x", or a number too large for unsigned, stays a
    // name of its own.
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return std::pair(name.substr(0, star) + (encoded ? "*" : ""), index);
}

}  // namespace

MimeParams ReadMimeParams(std::string_view value)
{
    MimeParams params;
    struct Split {
        // An index and not a pointer, because `params` moves its elements as it grows.
        std::size_t at;  // where in `params`
        std::vector<std::pair<unsigned, std::string>> texts;
    };
    std::vector<Split> pieces;
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        SkipBlanks(value, pos);
        const std::size_t equals = value.find('=', pos);
        const std::size_t semicolon = value.find(';', pos);
        // A stretch without "=" before the next semicolon is no parameter and is passed over.
        if (equals == std::string_view::npos || equals > semicolon) {
            pos = semicolon;
            continue;
        }
        std::string name(value.substr(pos, equals - pos));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        pos = equals + 1;
        SkipBlanks(value, pos);
        std::string text = ReadValue(value, pos);
        // Looked for after the value is read, so a semicolon within quotes does not end the
        // parameter.
        pos = value.find(';', pos);
        if (name.empty())
            continue;
        const auto piece = PieceOf(name);
        if (!piece) {
            params.emplace_back(std::move(name), std::move(text));
            continue;
        }
        // A split value stands where its first piece came, its pieces in the order of their numbers.
        const auto same = std::find_if(pieces.begin(), pieces.end(), [&](const Split& split) {
            return mail::EqualsIgnoringAsciiCase(params[split.at].first, piece->first);
        });
        if (same == pieces.end()) {
            pieces.push_back({params.size(), {}});
            params.emplace_back(piece->first, std::string());
            pieces.back().texts.emplace_back(piece->second, std::move(text));
        } else {
            same->texts.emplace_back(piece->second, std::move(text));
        }
    }
    // For name*1="b.txt"; name*0="a-" the entry "name" has held its place empty until now, and
    // sorting makes it "a-b.txt". The order is numeric, so piece 10 follows piece 2; equal numbers
    // stay in message order.
    for (Split& split : pieces) {
        std::stable_sort(split.texts.begin(), split.texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [index, text] : split.texts)
            params[split.at].second += text;
    }
    return params;
}

}  // namespace imap
